# Many call cycles between two installations in one process, in a network namespace of
# their own (needs root; skipped otherwise). Under AddressSanitizer leaks are looked for, as in
# every test there. WebRTC's threads are not instrumented: no ThreadSanitizer run.
if(QUORVALE_SANITIZE STREQUAL "thread" OR NOT TARGET quorvale_peer_object)
  return()
endif()
add_executable(test_faults_call_cycles ${CMAKE_CURRENT_LIST_DIR}/call_cycles_test.cc)
quorvale_target(test_faults_call_cycles)
target_link_libraries(test_faults_call_cycles PRIVATE quorvale_peer_object
  quorvale_test_signaling_support GTest::gtest GTest::gtest_main)
# A hundred cycles where leaks are looked for; a few in the plain build, to keep CI short.
set(_cycles 10)
if(QUORVALE_SANITIZE STREQUAL "address")
  set(_cycles 100)
endif()
add_test(NAME faults.call_cycles
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/call_cycles.sh $<TARGET_FILE:test_faults_call_cycles>)
set_tests_properties(faults.call_cycles PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
  LABELS "netns;sanitize"
  ENVIRONMENT "QUORVALE_CALL_CYCLES=${_cycles};QUORVALE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
