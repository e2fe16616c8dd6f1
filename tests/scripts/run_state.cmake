# scripts.run_state: the state folder that ./run makes, keeps and refuses (shell only; the
# case of another user's folder needs root and is skipped without it).
add_test(NAME scripts.run_state
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_state.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(scripts.run_state PROPERTIES TIMEOUT 60)
