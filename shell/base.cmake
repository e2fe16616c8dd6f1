# Base runtime of the shell: device identity, data folders, log set-up.
add_library(quorvale_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/data_directory.cc
  ${CMAKE_CURRENT_LIST_DIR}/device_identity.cc)
quorvale_target(quorvale_base)
target_link_libraries(quorvale_base PUBLIC quorvale_webrtc)
