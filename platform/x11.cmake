# The X11 layers beneath the host side: monitors, input injection and key state, cursor
# visibility, pointer state, screen damage, display changes, appearance, permissions, the privacy pane and
# the updater stand-in.
add_library(quorvale_x11 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/x11/x_connection.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11/monitors_x11.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11/mac_keycodes.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11/input_x11.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11/desktop_x11.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11/shell_x11.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11/x_event_thread.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11/screen_damage_x11.cc
  ${CMAKE_CURRENT_LIST_DIR}/x11/display_changes_x11.cc)
quorvale_target(quorvale_x11)
target_link_libraries(quorvale_x11 PUBLIC quorvale_webrtc PkgConfig::X11LIBS PkgConfig::GTK3
  PkgConfig::GLIB)
