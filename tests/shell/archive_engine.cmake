# shell.archive_engine: documents, style sheets and ES modules from the archive in the real
# engine under a private Xvfb.
quorvale_test(NAME shell.archive_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_engine_test.cc
  LIBS quorvale_ui_archive_loader quorvale_ui_archive_writer quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)
