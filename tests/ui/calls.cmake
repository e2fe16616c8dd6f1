# The documents' script logic under node's test runner, one CTest test per file:
# ui.tools, ui.remote_id, ui.main, ui.dialog, ui.connect_window. Plain build only:
# there is nothing of ours for a sanitizer to watch.
if(NOT QUORVALE_SANITIZE)
  find_program(QUORVALE_NODE node REQUIRED)
  foreach(unit tools remote_id main dialog connect_window)
    add_test(NAME ui.${unit}
      COMMAND ${QUORVALE_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/${unit}.test.mjs)
    set_tests_properties(ui.${unit} PROPERTIES TIMEOUT 60)
  endforeach()
endif()
