# The call protocol of an open connection: handshake, device information, settings,
# input and cursor relay. Built on the CallPeer interface, which the peer object implements.
add_library(quorvale_call_protocol STATIC
  ${CMAKE_CURRENT_LIST_DIR}/call_control.cc
  ${CMAKE_CURRENT_LIST_DIR}/call_link.cc
  ${CMAKE_CURRENT_LIST_DIR}/call_protocol.cc
  ${CMAKE_CURRENT_LIST_DIR}/call_settings.cc
  ${CMAKE_CURRENT_LIST_DIR}/cursor_relay.cc
  ${CMAKE_CURRENT_LIST_DIR}/device_info.cc
  ${CMAKE_CURRENT_LIST_DIR}/input_relay.cc
  ${CMAKE_CURRENT_LIST_DIR}/password_lockout.cc)
quorvale_target(quorvale_call_protocol)
target_link_libraries(quorvale_call_protocol PUBLIC quorvale_framing quorvale_protobuf
  quorvale_controlled_input quorvale_input_tracker quorvale_json quorvale_webrtc)
