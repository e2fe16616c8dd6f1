# What each captured frame changed, on its way from the capture source to the encoder.
add_library(quorvale_frame_changes STATIC ${CMAKE_CURRENT_LIST_DIR}/frame_changes.cc)
quorvale_target(quorvale_frame_changes)
target_link_libraries(quorvale_frame_changes PUBLIC quorvale_webrtc)
