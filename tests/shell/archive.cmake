# shell.archive: the UI archive's writer and reader, the load-request rule and the
# ui.zip address, the packer on a fixture folder, and the links of the real ui/ documents
# against the built archive.

quorvale_pack_ui(quorvale_test_ui_fixture_archive ${CMAKE_CURRENT_LIST_DIR}/ui_fixture
  kTestUiFixtureArchive)

quorvale_test(NAME shell.archive
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ui_archive_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/app_resource_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/ui_links_test.cc
  LIBS quorvale_ui_archive quorvale_ui_archive_writer quorvale_test_ui_fixture_archive
    quorvale_test_zip_writer PkgConfig::GLIB
  LABELS sanitize)
# Only the unit that reads it sees the checkout's absolute path (shared compiler cache).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ui_links_test.cc PROPERTIES
  COMPILE_DEFINITIONS QUORVALE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
