# The screen's pixels per inch, read by the peer on the main thread for its capture source.
add_library(quorvale_screen_ppi STATIC ${CMAKE_CURRENT_LIST_DIR}/screen_ppi.cc)
quorvale_target(quorvale_screen_ppi)
target_link_libraries(quorvale_screen_ppi PUBLIC quorvale_x11)
