# A private Xvfb for the tests that need an X server.
add_library(quorvale_test_xvfb STATIC ${CMAKE_CURRENT_LIST_DIR}/xvfb_server.cc)
quorvale_target(quorvale_test_xvfb)
