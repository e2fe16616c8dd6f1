quorvale_test(NAME base.logging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logging_test.cc
  LIBS quorvale_base
  LABELS sanitize)
