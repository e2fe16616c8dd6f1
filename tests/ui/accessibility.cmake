# ui.accessibility: the main window and the connection dialog read over the
# accessibility bus (a private session bus, AT-SPI through Debian's python3-pyatspi) and
# driven by real keys.
quorvale_test(NAME ui.accessibility
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accessibility_test.cc
  LIBS quorvale_ui_window_test_support
  LABELS sanitize
  TIMEOUT 240)
# GTK's accessibility bridge leaves memory behind that a fast stack walk cuts off at GLib,
# where no suppression may name it; the full walk reaches the bridge.
if(QUORVALE_SANITIZE STREQUAL "address")
  set_property(TEST ui.accessibility APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
endif()
