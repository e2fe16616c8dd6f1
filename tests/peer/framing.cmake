quorvale_test(NAME peer.framing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/framing_test.cc
  LIBS quorvale_framing quorvale_protobuf
  LABELS sanitize)
