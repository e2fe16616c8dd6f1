# Native settings: environment over the settings file.
add_library(quorvale_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/settings.cc)
quorvale_target(quorvale_settings)
target_link_libraries(quorvale_settings PUBLIC quorvale_webrtc)
