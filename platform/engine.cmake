# The UI engine layer over WebKitGTK: script values and native objects (no WebKit
# needed), then windows, the script bridge and the web-process extension.
add_library(quorvale_sciter_value STATIC
  ${CMAKE_CURRENT_LIST_DIR}/engine/sciter_value.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/sciter_om.cc)
quorvale_target(quorvale_sciter_value)
target_link_libraries(quorvale_sciter_value PUBLIC quorvale_webrtc)
