quorvale_test(NAME shell.logging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logging_test.cc
  LIBS quorvale_base
  LABELS sanitize)
