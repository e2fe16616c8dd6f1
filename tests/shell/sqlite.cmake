# shell.sqlite: the scripts' SQLite objects, called through their passports, on real files.
quorvale_test(NAME shell.sqlite
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sqlite_script_test.cc
  LIBS quorvale_sqlite_script
  LABELS sanitize)
