# The signaling object built against the stand-in peer of fake_peer/, for the tests that
# need no WebRTC threads.
add_library(quorvale_signaling_fake_peer STATIC ${QUORVALE_SIGNALING_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/fake_peer/fake_peer_object.cc)
quorvale_target(quorvale_signaling_fake_peer)
target_include_directories(quorvale_signaling_fake_peer BEFORE PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_peer)
target_link_libraries(quorvale_signaling_fake_peer PUBLIC ${QUORVALE_SIGNALING_DEPS})
