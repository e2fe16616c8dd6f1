# A recording peer for the signaling object's registry, handed in through its factory; no
# WebRTC threads run with it.
add_library(quorvale_test_fake_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_peer.cc)
quorvale_target(quorvale_test_fake_peer)
target_link_libraries(quorvale_test_fake_peer PUBLIC quorvale_signaling)
