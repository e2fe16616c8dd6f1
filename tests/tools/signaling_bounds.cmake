# The signaling server's per-client bounds on their own (node's test runner).
add_test(NAME tools.signaling_bounds
  COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/signaling_bounds.test.mjs)
set_tests_properties(tools.signaling_bounds PROPERTIES
  ENVIRONMENT "SIGNALING_DIR=${PROJECT_SOURCE_DIR}/tools/signaling"
  TIMEOUT 30)
