# The controller's video window: key map, picture arithmetic, cursor images, the window's
# logic against its document and peer, and the video element behaviours.
add_library(quorvale_video_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/video_key_map.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_geometry.cc
  ${CMAKE_CURRENT_LIST_DIR}/cursor_image.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_window.cc)
quorvale_target(quorvale_video_window)
target_link_libraries(quorvale_video_window PUBLIC quorvale_mac_controlled quorvale_protobuf
  quorvale_sciter_value quorvale_webrtc lodepng)

add_library(quorvale_remote_video STATIC
  ${CMAKE_CURRENT_LIST_DIR}/remote_video.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_generator.cc)
quorvale_target(quorvale_remote_video)
target_link_libraries(quorvale_remote_video PUBLIC quorvale_engine quorvale_webrtc)

# The engine window around the video window, with the native picture area.
add_library(quorvale_video_window_host STATIC ${CMAKE_CURRENT_LIST_DIR}/video_window_host.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_window_spare.cc)
quorvale_target(quorvale_video_window_host)
target_link_libraries(quorvale_video_window_host PUBLIC quorvale_video_window quorvale_remote_video
  quorvale_controlled_input quorvale_display quorvale_gcd quorvale_engine quorvale_menu_bar lodepng
  quorvale_document_address quorvale_base)
