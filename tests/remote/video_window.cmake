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
# Twelve windows, each loading its document: on two cores at load 30 they took 225 s.
quorvale_test(NAME remote.video_window_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_window_engine_test.cc
  LIBS quorvale_video_window_host quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 480)

# Two installations in two network namespaces, each on its own Xvfb (needs root; skipped
# otherwise). WebRTC's threads are not instrumented: no ThreadSanitizer run.
if(NOT QUORVALE_SANITIZE STREQUAL "thread")
  foreach(unit window displays)
    add_executable(test_remote_netns_video_${unit}_node
      ${CMAKE_CURRENT_LIST_DIR}/netns_video_${unit}_node.cc)
    quorvale_target(test_remote_netns_video_${unit}_node)
    target_link_libraries(test_remote_netns_video_${unit}_node PRIVATE quorvale_peer_object
      quorvale_test_xvfb quorvale_engine_test_support PkgConfig::X11LIBS
      lodepng GTest::gtest GTest::gtest_main)
  endforeach()
  add_test(NAME remote.netns_video_window
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns_video_window.sh
      $<TARGET_FILE:test_remote_netns_video_window_node> NetnsVideoWindow)
  # The window's controls clicked: two host monitors, the remote cursor, quality, full screen.
  add_test(NAME remote.netns_video_displays
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns_video_window.sh
      $<TARGET_FILE:test_remote_netns_video_displays_node> NetnsVideoDisplays)
  set_tests_properties(remote.netns_video_window remote.netns_video_displays PROPERTIES
    TIMEOUT 200 SKIP_RETURN_CODE 77 LABELS "netns"
    ENVIRONMENT "QUORVALE_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUORVALE_BINARY_DIR=${PROJECT_BINARY_DIR}")
endif()
