quorvale_test(NAME base.folders
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_directory_test.cc
  LIBS quorvale_base
  LABELS sanitize)
