# The lock and socket of one running installation, with real descriptors in a temporary
# folder.
quorvale_test(NAME platform.single_instance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/single_instance_test.cc
  LIBS quorvale_single_instance
  LABELS sanitize tsan
  TIMEOUT 120)
