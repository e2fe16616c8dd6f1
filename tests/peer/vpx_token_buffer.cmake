# Not under the sanitizers: their allocator lays blocks out otherwise than glibc's.
quorvale_test(NAME peer.vpx_token_buffer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpx_token_buffer_test.cc
  LIBS quorvale_peer_connection)
