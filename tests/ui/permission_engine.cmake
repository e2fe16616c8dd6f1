# ui.permission_engine: the permission window under the "not granted" test setting and the
# LAN pane, in the real engine with real pointer input; screenshots of both.
quorvale_test(NAME ui.permission_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/permission_engine_test.cc
  LIBS quorvale_frame quorvale_engine_test_support PkgConfig::X11LIBS
  ENV QUORVALE_FORCE_PERMISSIONS_DENIED=1
  LABELS sanitize
  TIMEOUT 240)
