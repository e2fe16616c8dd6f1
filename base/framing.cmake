# The data channels' message codes and framing.
add_library(quorvale_framing STATIC ${CMAKE_CURRENT_LIST_DIR}/framing.cc)
quorvale_target(quorvale_framing)
target_link_libraries(quorvale_framing PUBLIC quorvale_webrtc)
