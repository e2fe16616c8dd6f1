# The application object (app.cc, built in quorvale_shell) needs the signaling object and
# the local transports, which later folders define: linked once the whole tree is read.
function(_quorvale_link_app)
  if(TARGET quorvale_shell AND TARGET quorvale_signaling)
    target_link_libraries(quorvale_shell PUBLIC quorvale_signaling quorvale_net)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _quorvale_link_app)
