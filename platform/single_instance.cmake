# One running installation per user: the lock and the socket in the runtime folder.
add_library(quorvale_single_instance STATIC ${CMAKE_CURRENT_LIST_DIR}/single_instance.cc)
quorvale_target(quorvale_single_instance)
target_link_libraries(quorvale_single_instance PUBLIC quorvale_base quorvale_gcd quorvale_owned_file
  quorvale_webrtc Threads::Threads)
