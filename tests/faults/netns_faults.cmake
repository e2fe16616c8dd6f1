# Network faults during calls between two network namespaces through the real signaling
# server (needs root and node; skipped without root): the server killed and restarted, a
# peer killed, a lossy link, the server's answers about the caller, a caller that never
# asks. In the plain build only, to keep CI short: the AddressSanitizer
# build runs the same peer stack for many calls in faults.call_cycles.
if(NOT QUORVALE_SANITIZE STREQUAL "" OR NOT TARGET quorvale_peer_object)
  return()
endif()
add_executable(test_faults_netns_node ${CMAKE_CURRENT_LIST_DIR}/netns_faults_node.cc)
quorvale_target(test_faults_netns_node)
target_link_libraries(test_faults_netns_node PRIVATE quorvale_peer_object
  quorvale_test_recording_script quorvale_signaling GTest::gtest GTest::gtest_main)
foreach(pair "signaling_restart:server" "peer_killed:peer" "lossy_link:lossy"
    "offline_answers:offline" "silent_caller:silent")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 fault)
  add_test(NAME faults.${name}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns_faults.sh ${fault}
      $<TARGET_FILE:test_faults_netns_node> $<TARGET_FILE:quorvale_lossy_link>)
  set_tests_properties(faults.${name} PROPERTIES TIMEOUT 480 SKIP_RETURN_CODE 77
    LABELS "netns")
endforeach()
