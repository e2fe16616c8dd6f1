# Helpers that start the signaling server of tools/signaling; also for other folders' tests.
add_library(quorvale_test_signaling_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/signaling_server_process.cc)
quorvale_target(quorvale_test_signaling_server)

# Against the real npm server on loopback. No WebRTC threads run here, so ThreadSanitizer
# sees every thread (OpenSSL itself is not instrumented).
quorvale_test(NAME sio.client
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cc
  LIBS quorvale_sio quorvale_test_signaling_server
  LABELS sanitize tsan
  TIMEOUT 240)
quorvale_test(NAME sio.client_listener
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_listener_test.cc
  LIBS quorvale_sio quorvale_test_signaling_server
  LABELS sanitize tsan
  TIMEOUT 120)
