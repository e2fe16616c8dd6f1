# The signaling object: the socket.io link, the peer registry and the script callbacks.
# Its sources are listed once here; the tests also build them against a stand-in peer.
set(QUORVALE_SIGNALING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/signaling.cc
  CACHE INTERNAL "")
set(QUORVALE_SIGNALING_DEPS quorvale_sio quorvale_sciter_value quorvale_gcd quorvale_net
  quorvale_display quorvale_controlled_input quorvale_base quorvale_screen_ppi quorvale_x11
  quorvale_webrtc CACHE INTERNAL "")

if(TARGET quorvale_peer_object)
  add_library(quorvale_signaling STATIC ${QUORVALE_SIGNALING_SOURCES})
  quorvale_target(quorvale_signaling)
  target_link_libraries(quorvale_signaling PUBLIC quorvale_peer_object ${QUORVALE_SIGNALING_DEPS})
endif()
