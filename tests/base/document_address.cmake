quorvale_test(NAME base.document_address
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_address_test.cc
  LIBS quorvale_document_address quorvale_test_zip_writer quorvale_webrtc
  LABELS sanitize)
