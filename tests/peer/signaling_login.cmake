# The recording script is shared with the call through the server, which has the real peer.
add_library(quorvale_test_recording_script STATIC ${CMAKE_CURRENT_LIST_DIR}/recording_script.cc)
quorvale_target(quorvale_test_recording_script)
target_link_libraries(quorvale_test_recording_script PUBLIC quorvale_signaling
  quorvale_script_callbacks)
# The signaling object against the real npm server over wss on loopback, with the recording
# peer: no WebRTC threads run, so ThreadSanitizer sees every thread.
add_library(quorvale_test_signaling_support STATIC ${CMAKE_CURRENT_LIST_DIR}/signaling_support.cc)
quorvale_target(quorvale_test_signaling_support)
target_link_libraries(quorvale_test_signaling_support PUBLIC quorvale_test_recording_script
  quorvale_test_fake_peer quorvale_test_signaling_server GTest::gtest)

quorvale_test(NAME signaling.login
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling_login_test.cc
  LIBS quorvale_test_signaling_support
  LABELS sanitize tsan
  TIMEOUT 120)

quorvale_test(NAME peer.login_retry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_retry_test.cc
  LIBS quorvale_login_retry
  LABELS sanitize tsan
  TIMEOUT 60)
