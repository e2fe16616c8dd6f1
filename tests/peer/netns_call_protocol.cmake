# The call protocol between two installations in two network namespaces (needs root;
# skipped otherwise). WebRTC's threads are not instrumented: no ThreadSanitizer run.
if(QUORVALE_SANITIZE STREQUAL "thread")
  return()
endif()
add_executable(test_peer_netns_call_protocol_node
  ${CMAKE_CURRENT_LIST_DIR}/netns_call_protocol_node.cc)
quorvale_target(test_peer_netns_call_protocol_node)
target_link_libraries(test_peer_netns_call_protocol_node PRIVATE quorvale_peer_object
  quorvale_controlled_input GTest::gtest GTest::gtest_main)
add_test(NAME peer.netns_call_protocol
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns_call_protocol.sh
    $<TARGET_FILE:test_peer_netns_call_protocol_node>)
set_tests_properties(peer.netns_call_protocol PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77
  LABELS "netns;sanitize")
