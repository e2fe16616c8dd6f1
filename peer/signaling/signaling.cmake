# The signaling object: the socket.io link, the peer registry, and the peers' reports passed
# on to the observer the installation hands in. Its peers come from a factory, by default the
# real peer object.
add_library(quorvale_signaling STATIC ${CMAKE_CURRENT_LIST_DIR}/signaling.cc)
quorvale_target(quorvale_signaling)
target_link_libraries(quorvale_signaling PUBLIC quorvale_peer_object quorvale_sio
  quorvale_gcd quorvale_net quorvale_display quorvale_controlled_input
  quorvale_base quorvale_screen_ppi quorvale_x11 quorvale_signaling_messages quorvale_webrtc
  quorvale_login_retry)
