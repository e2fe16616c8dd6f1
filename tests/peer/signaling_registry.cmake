quorvale_test(NAME signaling.registry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling_registry_test.cc
  LIBS quorvale_test_signaling_support
  LABELS sanitize tsan
  TIMEOUT 120)
