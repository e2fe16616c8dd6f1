# The signaling server as its operator runs it: PROXY protocol fronts, /healthz, the Redis
# URL's sources, SIGHUP, --version and its output (node's test runner; Redis parts skipped
# without redis-server).
add_test(NAME tools.signaling_operator
  COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/signaling_operator.test.mjs)
set_tests_properties(tools.signaling_operator PROPERTIES
  ENVIRONMENT "SIGNALING_DIR=${PROJECT_SOURCE_DIR}/tools/signaling"
  TIMEOUT 120)
