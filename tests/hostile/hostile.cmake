# A hostile peer against the real host-side stack between two network namespaces, through
# the real signaling server (needs root, node and Xvfb; skipped otherwise). WebRTC's threads
# are not instrumented: no ThreadSanitizer run.
if(QUORVALE_SANITIZE STREQUAL "thread" OR NOT TARGET quorvale_peer_object)
  return()
endif()
add_executable(test_hostile_node ${CMAKE_CURRENT_LIST_DIR}/hostile_node.cc
  ${CMAKE_CURRENT_LIST_DIR}/hostile_peers.cc)
quorvale_target(test_hostile_node)
target_link_libraries(test_hostile_node PRIVATE quorvale_peer_object quorvale_signaling
  quorvale_controlled_input quorvale_test_recording_script quorvale_test_xvfb
  GTest::gtest GTest::gtest_main)

# hostile.<case> runs the attacker's test Hostile.<Case> against a fresh host; a third part
# names the host's test where the host is the attacker and Hostile.<Case> a real controller.
foreach(entry before_accept:BeforeAccept passwords:Passwords malformed:Malformed flood:Flood
    forged_src:ForgedSrc oversized_video:OversizedVideo:OversizedVideoHost)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 name)
  list(GET parts 1 test)
  list(LENGTH parts count)
  set(host Host)
  if(count GREATER 2)
    list(GET parts 2 host)
  endif()
  add_test(NAME hostile.${name}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/hostile.sh $<TARGET_FILE:test_hostile_node> ${test}
      ${host})
  set_tests_properties(hostile.${name} PROPERTIES TIMEOUT 480 SKIP_RETURN_CODE 77
    LABELS "netns;sanitize")
endforeach()
