quorvale_test(NAME peer.video_window_link
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_window_link_test.cc
  LIBS quorvale_peer_object quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 120)
