# The test signaling server hands an id over only from a socket that no longer answers a ping.
add_test(NAME tools.signaling_takeover
  COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/signaling_takeover.test.mjs)
set_tests_properties(tools.signaling_takeover PROPERTIES
  ENVIRONMENT "SIGNALING_DIR=${PROJECT_SOURCE_DIR}/tools/signaling"
  TIMEOUT 60)
