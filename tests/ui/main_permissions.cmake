# ui.main_permissions: the main window under the "not granted" test setting shows the
# permission hint, and its settings button opens the permission window (real input).
quorvale_test(NAME ui.main_permissions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_permissions_test.cc
  LIBS quorvale_ui_window_test_support
  ENV QUORVALE_FORCE_PERMISSIONS_DENIED=1
  LABELS sanitize
  TIMEOUT 180)
