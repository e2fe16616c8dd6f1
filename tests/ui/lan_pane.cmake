# ui.lan_pane: the LAN pane's reading of a search result.
if(NOT QUORVALE_SANITIZE)
  find_program(QUORVALE_NODE node REQUIRED)
  add_test(NAME ui.lan_pane COMMAND ${QUORVALE_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/lan_pane.test.mjs)
  set_tests_properties(ui.lan_pane PROPERTIES TIMEOUT 120)
endif()
