quorvale_test(NAME remote.video_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_window_test.cc
  LIBS quorvale_video_window quorvale_gcd
  LABELS sanitize tsan)
quorvale_test(NAME remote.video_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_input_test.cc
  LIBS quorvale_video_window
  LABELS sanitize tsan)
quorvale_test(NAME remote.cursor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cursor_test.cc
  LIBS quorvale_video_window
  LABELS sanitize tsan)
quorvale_test(NAME remote.remote_video
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_video_test.cc
  LIBS quorvale_remote_video
  LABELS sanitize)
quorvale_test(NAME remote.video_window_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_window_engine_test.cc
  LIBS quorvale_video_window_host quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)
