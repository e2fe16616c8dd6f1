quorvale_test(NAME signaling.reconnect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling_reconnect_test.cc
  LIBS quorvale_test_signaling_support
  LABELS sanitize tsan
  TIMEOUT 180)
