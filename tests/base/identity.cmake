quorvale_test(NAME base.identity
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_identity_test.cc
  LIBS quorvale_base
  LABELS sanitize)
