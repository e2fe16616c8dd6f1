# The test signaling server binds ids to installation secrets (node's test runner).
add_test(NAME tools.signaling_bindings
  COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/signaling_bindings.test.mjs)
set_tests_properties(tools.signaling_bindings PROPERTIES
  ENVIRONMENT "SIGNALING_DIR=${PROJECT_SOURCE_DIR}/tools/signaling"
  TIMEOUT 90)
