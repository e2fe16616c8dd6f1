# shell.sqlite_engine: the SQLite objects from a real document in the real engine.
quorvale_test(NAME shell.sqlite_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sqlite_engine_test.cc
  LIBS quorvale_sqlite_script quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)
