# The host's real screen as the video track between two network namespaces (needs root and
# Xvfb; skipped otherwise). WebRTC's threads are not instrumented: no ThreadSanitizer run.
if(QUORVALE_SANITIZE STREQUAL "thread")
  return()
endif()
add_executable(test_peer_netns_screen_track_node
  ${CMAKE_CURRENT_LIST_DIR}/netns_screen_track_node.cc)
quorvale_target(test_peer_netns_screen_track_node)
target_link_libraries(test_peer_netns_screen_track_node PRIVATE quorvale_peer_object quorvale_json
  quorvale_test_xvfb PkgConfig::X11LIBS GTest::gtest GTest::gtest_main)
add_test(NAME peer.netns_screen_track
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns_screen_track.sh
    $<TARGET_FILE:test_peer_netns_screen_track_node>)
set_tests_properties(peer.netns_screen_track PROPERTIES TIMEOUT 90 SKIP_RETURN_CODE 77
  LABELS "netns")
# Two calls in a row, each using the encoder the host made while its request waited.
add_test(NAME peer.netns_prepared_calls
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns_screen_track.sh
    $<TARGET_FILE:test_peer_netns_screen_track_node> TwoCalls)
set_tests_properties(peer.netns_prepared_calls PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77
  LABELS "netns")
