quorvale_test(NAME platform.x11_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_input_test.cc
  LIBS quorvale_controlled_input quorvale_host_permissions quorvale_test_xvfb
  LABELS sanitize)
