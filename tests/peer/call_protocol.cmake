# The call-protocol units against a recording peer: no connection, no WebRTC threads.
foreach(unit device_info call_control call_settings input_relay cursor_relay)
  quorvale_test(NAME peer.${unit}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${unit}_test.cc
    LIBS quorvale_call_protocol
    LABELS sanitize tsan)
endforeach()

# The quality levels against a real peer connection (WebRTC's threads: no ThreadSanitizer).
quorvale_test(NAME peer.call_bitrate
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_bitrate_test.cc
  LIBS quorvale_call_protocol quorvale_peer_connection
  LABELS sanitize)
