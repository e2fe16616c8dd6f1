# What every subsystem uses: device identity, device-information texts, data folders, log
# set-up.
add_library(quorvale_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/data_directory.cc
  ${CMAKE_CURRENT_LIST_DIR}/device_identity.cc
  ${CMAKE_CURRENT_LIST_DIR}/device_info_texts.cc
  ${CMAKE_CURRENT_LIST_DIR}/file_rotating_log_sink.cc
  ${CMAKE_CURRENT_LIST_DIR}/log_redaction.cc
  ${CMAKE_CURRENT_LIST_DIR}/logging.cc)
quorvale_target(quorvale_base)
target_link_libraries(quorvale_base PUBLIC quorvale_webrtc)
