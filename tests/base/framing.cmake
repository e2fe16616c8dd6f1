quorvale_test(NAME base.framing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/framing_test.cc
  LIBS quorvale_framing quorvale_protobuf
  LABELS sanitize)
