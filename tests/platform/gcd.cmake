quorvale_test(NAME platform.gcd
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gcd_service_test.cc
  LIBS quorvale_gcd
  LABELS tsan sanitize
  TIMEOUT 60)
