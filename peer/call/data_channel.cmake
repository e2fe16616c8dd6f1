# The data-channel wrappers and their workers.
add_library(quorvale_data_channel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/data_channel.cc
  ${CMAKE_CURRENT_LIST_DIR}/custom_message_channel.cc
  ${CMAKE_CURRENT_LIST_DIR}/mouse_keyboard_data_channel.cc
  ${CMAKE_CURRENT_LIST_DIR}/file_transfor_channel.cc)
quorvale_target(quorvale_data_channel)
target_link_libraries(quorvale_data_channel PUBLIC quorvale_framing quorvale_webrtc Threads::Threads)
