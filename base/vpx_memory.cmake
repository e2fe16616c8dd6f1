# libvpx's allocation family for the static libvpx the WebRTC targets link (cmake/QuorvaleDeps.cmake).
add_library(quorvale_vpx_memory STATIC ${CMAKE_CURRENT_LIST_DIR}/vpx_memory.cc
  ${CMAKE_CURRENT_LIST_DIR}/vpx_memory.h)
quorvale_target(quorvale_vpx_memory)
