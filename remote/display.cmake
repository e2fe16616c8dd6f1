# Display enumeration and the screen-edge classes.
add_library(quorvale_display STATIC
  ${CMAKE_CURRENT_LIST_DIR}/display_device.cc
  ${CMAKE_CURRENT_LIST_DIR}/screen.cc)
quorvale_target(quorvale_display)
target_link_libraries(quorvale_display PUBLIC quorvale_x11)
