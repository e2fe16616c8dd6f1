# The zip reader of the user's ui.zip (zlib for inflating and CRC-32).
add_library(quorvale_zip_archive STATIC ${CMAKE_CURRENT_LIST_DIR}/zip_archive.cc
  ${CMAKE_CURRENT_LIST_DIR}/zip_archive.h)
quorvale_target(quorvale_zip_archive)
target_link_libraries(quorvale_zip_archive PRIVATE ZLIB::ZLIB)
