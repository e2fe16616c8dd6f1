quorvale_test(NAME protobuf.schemas
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schemas_test.cc
  LIBS quorvale_protobuf
  LABELS sanitize)
