# The script-bridge window, the main window's native interface and the start-up,
# each in the real engine under a private Xvfb.
quorvale_test(NAME shell.window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cc
  LIBS quorvale_window quorvale_menu_bar quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)
quorvale_test(NAME shell.frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_test.cc
  LIBS quorvale_frame quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)
quorvale_test(NAME shell.startup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cc
  LIBS quorvale_shell quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)
# The program itself: quit paths and exit status (the plain build only, where
# the program is part of "all").
if(QUORVALE_SANITIZE STREQUAL "")
  quorvale_test(NAME shell.program
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_test.cc
    LIBS quorvale_engine_test_support PkgConfig::X11LIBS
    TIMEOUT 300)
  add_dependencies(test_shell_program quorvale)
endif()
