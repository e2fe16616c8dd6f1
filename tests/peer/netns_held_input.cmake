# Held keys and buttons released on the host's X server however a call ends, between two
# namespaces (needs root and Xvfb; skipped otherwise). WebRTC's threads are not
# instrumented: no ThreadSanitizer run.
if(QUORVALE_SANITIZE STREQUAL "thread")
  return()
endif()
add_executable(test_peer_netns_held_input_node
  ${CMAKE_CURRENT_LIST_DIR}/netns_held_input_node.cc)
quorvale_target(test_peer_netns_held_input_node)
target_link_libraries(test_peer_netns_held_input_node PRIVATE quorvale_peer_object
  quorvale_controlled_input quorvale_test_xvfb PkgConfig::X11LIBS GTest::gtest
  GTest::gtest_main)
add_test(NAME peer.netns_held_input
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns_held_input.sh
    $<TARGET_FILE:test_peer_netns_held_input_node>)
set_tests_properties(peer.netns_held_input PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77
  LABELS "netns;sanitize")
