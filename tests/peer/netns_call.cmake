# Two installations in two network namespaces (needs root; skipped otherwise). WebRTC's
# threads are not instrumented, so there is no ThreadSanitizer variant.
if(QUORVALE_SANITIZE STREQUAL "thread")
  return()
endif()
add_executable(test_peer_netns_call_node ${CMAKE_CURRENT_LIST_DIR}/netns_call_node.cc)
quorvale_target(test_peer_netns_call_node)
target_link_libraries(test_peer_netns_call_node PRIVATE quorvale_peer_object GTest::gtest
  GTest::gtest_main)
foreach(mode direct turn)
  add_test(NAME peer.netns_call_${mode}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns_call.sh
      $<TARGET_FILE:test_peer_netns_call_node> ${mode})
  set_tests_properties(peer.netns_call_${mode} PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77
    LABELS "netns;sanitize")
endforeach()
