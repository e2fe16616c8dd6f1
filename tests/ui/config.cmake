# ui.config: the settings store over a real config.db (sqlite3 tool) and a fake keychain.
if(NOT QUORVALE_SANITIZE)
  find_program(QUORVALE_NODE node REQUIRED)
  add_test(NAME ui.config COMMAND ${QUORVALE_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/config.test.mjs)
  set_tests_properties(ui.config PROPERTIES TIMEOUT 120)
endif()
