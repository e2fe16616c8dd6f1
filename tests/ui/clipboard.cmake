# ui.clipboard: what a clipboard check sends, writes and never sends back.
if(NOT QUORVALE_SANITIZE)
  find_program(QUORVALE_NODE node REQUIRED)
  add_test(NAME ui.clipboard COMMAND ${QUORVALE_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/clipboard.test.mjs)
  set_tests_properties(ui.clipboard PROPERTIES TIMEOUT 120)
endif()
