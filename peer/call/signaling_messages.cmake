# The signaling events and relayed messages, read once for the registry and the peer.
add_library(quorvale_signaling_messages STATIC ${CMAKE_CURRENT_LIST_DIR}/signaling_messages.cc)
quorvale_target(quorvale_signaling_messages)
target_link_libraries(quorvale_signaling_messages PUBLIC quorvale_sio quorvale_json
  quorvale_webrtc)
