# The video window's script logic under node's test runner. Plain build only: nothing of
# ours runs for a sanitizer to watch.
if(NOT QUORVALE_SANITIZE)
  find_program(QUORVALE_NODE node REQUIRED)
  add_test(NAME ui.video_window
    COMMAND ${QUORVALE_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/video_window.test.mjs)
  set_tests_properties(ui.video_window PROPERTIES TIMEOUT 60)
endif()
