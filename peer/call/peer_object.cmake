# The peer object: one end of a call, its negotiation, states, statistics and sending, and
# the session of the call that stands.
add_library(quorvale_peer_object STATIC ${CMAKE_CURRENT_LIST_DIR}/peer_object.cc
  ${CMAKE_CURRENT_LIST_DIR}/call_session.cc ${CMAKE_CURRENT_LIST_DIR}/call_handle.cc
  ${CMAKE_CURRENT_LIST_DIR}/negotiation.cc
  ${CMAKE_CURRENT_LIST_DIR}/channel_set.cc)
quorvale_target(quorvale_peer_object)
target_link_libraries(quorvale_peer_object PUBLIC quorvale_peer_connection quorvale_sio quorvale_gcd
  quorvale_base quorvale_protobuf quorvale_signaling_messages)
