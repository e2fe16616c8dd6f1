# Two signaling server nodes on one Redis, two installations logged in on different nodes
# calling each other, one node killed and back, in network namespaces (needs root, node and
# redis-server; skipped without them). WebRTC's threads are not instrumented: no
# ThreadSanitizer run.
if(QUORVALE_SANITIZE STREQUAL "thread" OR NOT TARGET quorvale_peer_object)
  return()
endif()
add_executable(test_tools_signaling_nodes_node
  ${CMAKE_CURRENT_LIST_DIR}/signaling_nodes_node.cc)
quorvale_target(test_tools_signaling_nodes_node)
target_link_libraries(test_tools_signaling_nodes_node PRIVATE quorvale_peer_object
  quorvale_test_recording_script quorvale_signaling quorvale_sio GTest::gtest GTest::gtest_main)
add_test(NAME tools.signaling_nodes
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/signaling_nodes.sh
    $<TARGET_FILE:test_tools_signaling_nodes_node>)
set_tests_properties(tools.signaling_nodes PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77
  LABELS "netns;sanitize")
