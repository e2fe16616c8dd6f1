# The script-bridge window.
add_library(quorvale_window STATIC ${CMAKE_CURRENT_LIST_DIR}/window.cc)
quorvale_target(quorvale_window)
target_link_libraries(quorvale_window PUBLIC quorvale_engine quorvale_gcd quorvale_webrtc)

# The main window's native interface.
add_library(quorvale_frame STATIC ${CMAKE_CURRENT_LIST_DIR}/frame.cc)
quorvale_target(quorvale_frame)
target_link_libraries(quorvale_frame PUBLIC quorvale_window quorvale_base
  quorvale_host_permissions)

# Start-up and shutdown around the run loop.
add_library(quorvale_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app.cc
  ${CMAKE_CURRENT_LIST_DIR}/program_arguments.cc
  ${CMAKE_CURRENT_LIST_DIR}/uimain.cc)
quorvale_target(quorvale_shell)
# The application object drives the signaling object and the local transports.
target_link_libraries(quorvale_shell PUBLIC quorvale_frame quorvale_ui_archive_loader
  quorvale_sqlite_script quorvale_keychain_script quorvale_engine_clipboard quorvale_base
  quorvale_signaling quorvale_script_callbacks quorvale_net quorvale_remote_video
  quorvale_installation_secret quorvale_single_instance quorvale_desktop_session)
