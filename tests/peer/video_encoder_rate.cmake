quorvale_test(NAME peer.video_encoder_rate
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_encoder_rate_test.cc
  LIBS quorvale_peer_connection
  LABELS sanitize)
