quorvale_test(NAME peer.peer_object
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_object_test.cc
  LIBS quorvale_peer_object
  LABELS sanitize
  TIMEOUT 120)
