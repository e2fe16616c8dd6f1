# A call between two installations in two network namespaces through the real signaling
# server (needs root and node; skipped without root). The registry's factory makes the
# test's peer subclass.
# WebRTC's threads are not instrumented: no ThreadSanitizer run.
if(QUORVALE_SANITIZE STREQUAL "thread" OR NOT TARGET quorvale_peer_object)
  return()
endif()
add_executable(test_peer_netns_signaling_call_node
  ${CMAKE_CURRENT_LIST_DIR}/netns_signaling_call_node.cc)
quorvale_target(test_peer_netns_signaling_call_node)
# The peer object carries the call protocol: the host reports the hang-up as a cancel.
target_compile_definitions(test_peer_netns_signaling_call_node PRIVATE
  QUORVALE_TEST_CALL_PROTOCOL)
target_link_libraries(test_peer_netns_signaling_call_node PRIVATE quorvale_peer_object
  quorvale_test_recording_script quorvale_signaling GTest::gtest GTest::gtest_main)
add_test(NAME peer.netns_signaling_call
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns_signaling_call.sh
    $<TARGET_FILE:test_peer_netns_signaling_call_node>)
set_tests_properties(peer.netns_signaling_call PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77
  LABELS "netns;sanitize")
