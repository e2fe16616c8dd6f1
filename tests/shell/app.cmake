# The application object in the real engine with real peers (WebRTC threads run), against
# the npm server on loopback.
quorvale_test(NAME shell.app
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_test.cc
  LIBS quorvale_shell quorvale_engine_test_support quorvale_test_signaling_server
    quorvale_test_fake_peer
  LABELS sanitize
  TIMEOUT 240)
