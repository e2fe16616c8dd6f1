# End-to-end tests: two whole programs, each on its own Xvfb with its own home and
# keyring, in network namespaces joined through the signaling server's. Driven only
# through their windows. The plain build only, where the program is built; needs root
# (skipped otherwise).
if(QUORVALE_SANITIZE STREQUAL "" AND NOT QUORVALE_FUZZ)
  add_executable(test_e2e_xdrive ${CMAKE_CURRENT_LIST_DIR}/xdrive.cc)
  quorvale_target(test_e2e_xdrive)
  target_link_libraries(test_e2e_xdrive PRIVATE PkgConfig::X11LIBS lodepng)

  set(_e2e_env QUORVALE_SOURCE_DIR=${PROJECT_SOURCE_DIR} QUORVALE_BINARY_DIR=${PROJECT_BINARY_DIR}
    QUORVALE_PROGRAM=$<TARGET_FILE:quorvale> QUORVALE_XDRIVE=$<TARGET_FILE:test_e2e_xdrive>
    QUORVALE_CMAKE=${CMAKE_COMMAND})
  foreach(unit call answer countdown clipboard devices displays turn run_two quit kill unanswered
      hidpi second_start installed notices)
    add_test(NAME e2e.${unit}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${unit}.sh)
    # Two whole programs each: counted as three slots, so that a full machine runs at most a
    # few at once and their timing checks keep their margins.
    set_tests_properties(e2e.${unit} PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77
      PROCESSORS 3 LABELS "netns;e2e"
      ENVIRONMENT "${_e2e_env}")
  endforeach()
  # The views of both dialogs, a call with its video window and the first run of two, under
  # a window manager.
  foreach(unit answer call run_two)
    add_test(NAME e2e.${unit}_openbox
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${unit}.sh)
    set_tests_properties(e2e.${unit}_openbox PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77
      PROCESSORS 3 LABELS "netns;e2e"
      ENVIRONMENT "QUORVALE_E2E_WM=openbox;${_e2e_env}")
  endforeach()
  # Four calls and four restarts; two calls that wait for the connection to fail.
  set_tests_properties(e2e.quit e2e.kill PROPERTIES TIMEOUT 480)
  # Four calls left unanswered, two of them until a cut link is noticed (at most 45 s each).
  set_tests_properties(e2e.unanswered PROPERTIES TIMEOUT 480)
  # Two calls, each with both programs started anew.
  set_tests_properties(e2e.hidpi PROPERTIES TIMEOUT 480)
endif()
