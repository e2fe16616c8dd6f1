quorvale_test(NAME platform.x11_privacy_pane
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_privacy_pane_test.cc
  LIBS quorvale_host_permissions
  LABELS sanitize
  ENV "QUORVALE_FORCE_PERMISSIONS_DENIED=1")
