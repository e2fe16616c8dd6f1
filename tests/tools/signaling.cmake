# The test signaling server of tools/signaling, driven by our socket.io client on loopback.
quorvale_test(NAME tools.signaling
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling_server_test.cc
  LIBS quorvale_sio quorvale_test_signaling_server
  LABELS sanitize tsan
  TIMEOUT 120)
