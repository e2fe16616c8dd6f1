# The screen-capture track source.
add_library(quorvale_capture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/desktop_capture_track_source.cc
  ${CMAKE_CURRENT_LIST_DIR}/capture_composer.cc
  ${CMAKE_CURRENT_LIST_DIR}/capture_pictures.cc
  ${CMAKE_CURRENT_LIST_DIR}/display_watch.cc)
quorvale_target(quorvale_capture)
target_link_libraries(quorvale_capture PUBLIC quorvale_display quorvale_frame_changes quorvale_webrtc)
