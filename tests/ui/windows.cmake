# The program's own documents in the real engine under a private Xvfb, with real XTest
# input and screenshots under <build>/screenshots: ui.main_window, ui.call_windows.
add_library(quorvale_ui_window_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui_window_support.cc ${CMAKE_CURRENT_LIST_DIR}/ui_window_support.h)
quorvale_target(quorvale_ui_window_test_support)
target_link_libraries(quorvale_ui_window_test_support PUBLIC
  quorvale_frame quorvale_ui_archive_loader quorvale_sqlite_script quorvale_keychain_script
  quorvale_engine_test_support PkgConfig::X11LIBS)

quorvale_test(NAME ui.main_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_window_test.cc
  LIBS quorvale_ui_window_test_support
  LABELS sanitize
  TIMEOUT 240)

# ui.call_windows: the connection dialog's views and the "being controlled" window, one
# test waits out the real 60 s countdown.
quorvale_test(NAME ui.call_windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_windows_test.cc
  LIBS quorvale_ui_window_test_support
  LABELS sanitize
  TIMEOUT 400)
