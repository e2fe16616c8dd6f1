# The address of a window's document: the embedded archive or the user's ui.zip.
add_library(quorvale_document_address STATIC ${CMAKE_CURRENT_LIST_DIR}/document_address.cc
  ${CMAKE_CURRENT_LIST_DIR}/document_address.h)
quorvale_target(quorvale_document_address)
target_link_libraries(quorvale_document_address PRIVATE quorvale_owned_file quorvale_zip_archive
  quorvale_webrtc)
