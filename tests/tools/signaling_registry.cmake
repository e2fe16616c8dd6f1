# Two signaling server nodes on a redis-server of the test's own, with raw clients: the
# registry's edges (skipped without redis-server).
add_test(NAME tools.signaling_registry
  COMMAND node ${CMAKE_CURRENT_LIST_DIR}/signaling_registry.test.mjs)
set_tests_properties(tools.signaling_registry PROPERTIES
  ENVIRONMENT "SIGNALING_DIR=${PROJECT_SOURCE_DIR}/tools/signaling"
  SKIP_RETURN_CODE 77
  TIMEOUT 120)
