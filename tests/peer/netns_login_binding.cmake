# Ids bound to installations, with real installations in network namespaces and the real
# signaling server (needs root and node; skipped without root): a second installation under
# a bound id is refused and never sees a call, the rightful one logs in again after a server
# restart and after a lapse, and a holder on a slow link keeps its id.
# WebRTC's threads are not instrumented: no ThreadSanitizer run.
if(QUORVALE_SANITIZE STREQUAL "thread" OR NOT TARGET quorvale_peer_object)
  return()
endif()
add_executable(test_peer_netns_login_binding_node
  ${CMAKE_CURRENT_LIST_DIR}/netns_login_binding_node.cc)
quorvale_target(test_peer_netns_login_binding_node)
target_link_libraries(test_peer_netns_login_binding_node PRIVATE quorvale_peer_object
  quorvale_test_recording_script quorvale_signaling quorvale_sio quorvale_installation_secret
  GTest::gtest GTest::gtest_main)
add_test(NAME peer.netns_login_binding
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns_login_binding.sh
    $<TARGET_FILE:test_peer_netns_login_binding_node> $<TARGET_FILE:quorvale_lossy_link>)
set_tests_properties(peer.netns_login_binding PROPERTIES TIMEOUT 420 SKIP_RETURN_CODE 77
  LABELS "netns;sanitize")
