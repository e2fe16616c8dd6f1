quorvale_test(NAME remote.display
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_test.cc
  LIBS quorvale_display quorvale_test_xvfb
  LABELS sanitize tsan)
