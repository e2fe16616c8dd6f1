# ui.config_engine: the settings store module in the real engine with the real SQLite objects.
quorvale_test(NAME ui.config_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_engine_test.cc
  LIBS quorvale_sqlite_script quorvale_keychain_script quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)
