# scripts.run_two_ends: `./run --two` ended by Ctrl-C, SIGTERM (to the group and to the
# script), SIGHUP (likewise) leaves no namespace, server, program or bus. The plain tree only:
# ./run builds build/ in the source tree, and the test uses that build as the test command
# made it.
if(QUORVALE_SANITIZE STREQUAL "" AND NOT QUORVALE_FUZZ)
  add_test(NAME scripts.run_two_ends COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_two_ends.sh)
  # Five starts of two whole programs, one after another.
  set_tests_properties(scripts.run_two_ends PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77
    PROCESSORS 3 LABELS netns
    ENVIRONMENT "QUORVALE_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUORVALE_BINARY_DIR=${PROJECT_BINARY_DIR}")
  # Each ./run builds (nothing, when the tree is up to date) in the same tree: one at a time.
  set_tests_properties(scripts.run_two_ends PROPERTIES RESOURCE_LOCK quorvale_run_tree)
  if(TEST e2e.run_two)
    set_tests_properties(e2e.run_two PROPERTIES RESOURCE_LOCK quorvale_run_tree)
  endif()
endif()
