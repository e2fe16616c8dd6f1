# The signaling server against a hostile client: malformed events, a flood of relays, ids
# bound in bulk, and with redis-server a lost binding (node's test runner; that case is
# skipped without redis-server).
add_test(NAME tools.signaling_hostile
  COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/signaling_hostile.test.mjs)
set_tests_properties(tools.signaling_hostile PROPERTIES
  ENVIRONMENT "SIGNALING_DIR=${PROJECT_SOURCE_DIR}/tools/signaling"
  TIMEOUT 120)
