# The signaling object's reports as calls of the main window's script functions.
add_library(quorvale_script_callbacks STATIC ${CMAKE_CURRENT_LIST_DIR}/script_callbacks.cc)
quorvale_target(quorvale_script_callbacks)
target_link_libraries(quorvale_script_callbacks PUBLIC quorvale_sciter_value quorvale_gcd
  quorvale_webrtc)
