# scripts.leftovers: the test command's end-of-run check finds, names and ends what a run
# left (a daemon, a namespace and what runs in it), and nothing of another run.
add_test(NAME scripts.leftovers
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/leftovers.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(scripts.leftovers PROPERTIES TIMEOUT 60)
