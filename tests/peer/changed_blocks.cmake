quorvale_test(NAME peer.changed_blocks
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/changed_blocks_test.cc
  LIBS quorvale_peer_connection
  LABELS sanitize)
