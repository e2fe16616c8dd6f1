quorvale_test(NAME base.zip_archive
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_archive_test.cc
  LIBS quorvale_zip_archive quorvale_test_zip_writer
  LABELS sanitize)
