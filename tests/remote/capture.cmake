quorvale_test(NAME remote.capture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_test.cc
  LIBS quorvale_capture quorvale_test_xvfb
  LABELS sanitize
  TIMEOUT 180)
