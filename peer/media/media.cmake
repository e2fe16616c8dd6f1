# The media path of a call: the codec factories, the encoder made ahead, the changed blocks
# and the statistics.
add_library(quorvale_media STATIC
  ${CMAKE_CURRENT_LIST_DIR}/changed_blocks.cc
  ${CMAKE_CURRENT_LIST_DIR}/peer_stats.cc
  ${CMAKE_CURRENT_LIST_DIR}/prepared_encoder.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_codec_factory.cc)
quorvale_target(quorvale_media)
target_link_libraries(quorvale_media PUBLIC quorvale_frame_changes quorvale_webrtc)
