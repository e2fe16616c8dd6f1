quorvale_test(NAME platform.extension_directory
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/extension_directory_test.cc
  LIBS quorvale_extension_directory
  LABELS sanitize tsan)
