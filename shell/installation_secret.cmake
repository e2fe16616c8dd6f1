# The installation's secret that binds its device id at the signaling server, and the value
# of it that each server is sent.
add_library(quorvale_installation_secret STATIC ${CMAKE_CURRENT_LIST_DIR}/installation_secret.cc
  ${CMAKE_CURRENT_LIST_DIR}/server_secret.cc)
quorvale_target(quorvale_installation_secret)
target_link_libraries(quorvale_installation_secret PUBLIC quorvale_credential_store
  quorvale_webrtc PRIVATE OpenSSL::Crypto)
