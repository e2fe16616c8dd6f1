# The signaling server's bounds against a client that breaks each of them, beside two
# installations that keep their logins and call each other, in network namespaces (needs
# root and node; skipped without root). WebRTC's threads are not instrumented: no
# ThreadSanitizer run.
if(QUORVALE_SANITIZE STREQUAL "thread" OR NOT TARGET quorvale_peer_object)
  return()
endif()
add_executable(test_tools_signaling_limits_node
  ${CMAKE_CURRENT_LIST_DIR}/signaling_limits_node.cc)
quorvale_target(test_tools_signaling_limits_node)
target_link_libraries(test_tools_signaling_limits_node PRIVATE quorvale_peer_object
  quorvale_test_recording_script quorvale_signaling quorvale_sio GTest::gtest GTest::gtest_main)
add_test(NAME tools.signaling_limits
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/signaling_limits.sh
    $<TARGET_FILE:test_tools_signaling_limits_node>)
set_tests_properties(tools.signaling_limits PROPERTIES TIMEOUT 500 SKIP_RETURN_CODE 77
  LABELS "netns;sanitize")
