quorvale_test(NAME base.settings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cc
  LIBS quorvale_settings
  LABELS sanitize)
