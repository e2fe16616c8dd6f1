# scripts.run_build: ./run's install and build steps (recorded, not run), and the tree a first
# run configures, configured for real without the test packages.
add_test(NAME scripts.run_build
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_build.sh ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND})
set_tests_properties(scripts.run_build PROPERTIES TIMEOUT 120)
