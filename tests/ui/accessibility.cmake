# ui.accessibility: the main window and the connection dialog read over the
# accessibility bus (a private session bus, AT-SPI through Debian's python3-pyatspi) and
# driven by real keys.
quorvale_test(NAME ui.accessibility
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accessibility_test.cc
  LIBS quorvale_ui_window_test_support
  LABELS sanitize
  TIMEOUT 240)
