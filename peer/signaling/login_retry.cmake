# Logging in again, with a growing wait, after the server refused the own id.
add_library(quorvale_login_retry STATIC ${CMAKE_CURRENT_LIST_DIR}/login_retry.cc)
quorvale_target(quorvale_login_retry)
target_link_libraries(quorvale_login_retry PUBLIC quorvale_webrtc)
