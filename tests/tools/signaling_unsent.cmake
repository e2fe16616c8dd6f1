# The signaling server drops a client that stops reading, and bounds its connections in all.
add_test(NAME tools.signaling_unsent
  COMMAND node --test ${CMAKE_CURRENT_LIST_DIR}/signaling_unsent.test.mjs)
set_tests_properties(tools.signaling_unsent PROPERTIES
  ENVIRONMENT "SIGNALING_DIR=${PROJECT_SOURCE_DIR}/tools/signaling"
  TIMEOUT 120)
