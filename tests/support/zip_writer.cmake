# Small zip files for the tests of the ui.zip reader and of the documents it serves.
add_library(quorvale_test_zip_writer STATIC ${CMAKE_CURRENT_LIST_DIR}/zip_writer.cc)
quorvale_target(quorvale_test_zip_writer)
target_link_libraries(quorvale_test_zip_writer PRIVATE ZLIB::ZLIB)
