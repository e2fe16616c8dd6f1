# The engine's clipboard facility (the script object "Clipboard") over the GTK clipboard.
add_library(quorvale_engine_clipboard STATIC ${CMAKE_CURRENT_LIST_DIR}/engine/clipboard_facility.cc)
quorvale_target(quorvale_engine_clipboard)
target_link_libraries(quorvale_engine_clipboard PUBLIC quorvale_sciter_value quorvale_webrtc
  PkgConfig::GTK3 PkgConfig::GLIB lodepng)
