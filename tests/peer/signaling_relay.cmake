quorvale_test(NAME signaling.relay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling_relay_test.cc
  LIBS quorvale_test_signaling_support
  LABELS sanitize tsan
  TIMEOUT 120)
