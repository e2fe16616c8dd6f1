# The kind of desktop session: X11, Xwayland or Wayland alone.
add_library(quorvale_desktop_session STATIC ${CMAKE_CURRENT_LIST_DIR}/desktop_session.cc)
quorvale_target(quorvale_desktop_session)
target_link_libraries(quorvale_desktop_session PUBLIC PkgConfig::GTK3)
