# The peer object's call-protocol operations live beside it, in a file of their own.
target_sources(quorvale_peer_object PRIVATE ${CMAKE_CURRENT_LIST_DIR}/peer_object_call.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_window_factory.cc)
target_link_libraries(quorvale_peer_object PUBLIC quorvale_call_protocol quorvale_display)
# The own track's source: the screen, with the pixels per inch read on the main thread.
target_link_libraries(quorvale_peer_object PUBLIC quorvale_capture quorvale_screen_ppi)
# The controlling side's video window and the registry its picture comes from.
target_link_libraries(quorvale_peer_object PUBLIC quorvale_video_window_host quorvale_remote_video)
