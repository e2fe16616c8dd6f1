# One call's peer connection: threads, factory, configuration, channels, own track.
add_library(quorvale_peer_connection STATIC
  ${CMAKE_CURRENT_LIST_DIR}/peer_threads.cc
  ${CMAKE_CURRENT_LIST_DIR}/peer_connection_setup.cc)
quorvale_target(quorvale_peer_connection)
target_link_libraries(quorvale_peer_connection PUBLIC quorvale_data_channel quorvale_media
  quorvale_frame_changes quorvale_settings quorvale_webrtc)
