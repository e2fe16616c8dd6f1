quorvale_test(NAME peer.connection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_connection_test.cc
  LIBS quorvale_peer_connection
  LABELS sanitize)
