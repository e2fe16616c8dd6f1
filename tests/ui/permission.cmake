# ui.permission: the permission window's poll and buttons on a fake clock.
if(NOT QUORVALE_SANITIZE)
  find_program(QUORVALE_NODE node REQUIRED)
  add_test(NAME ui.permission COMMAND ${QUORVALE_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/permission.test.mjs)
  set_tests_properties(ui.permission PROPERTIES TIMEOUT 120)
endif()
