# Capture plus conversion time per frame and injected-event latency (run by hand).
add_executable(bench_capture ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cc)
quorvale_target(bench_capture)
target_link_libraries(bench_capture PRIVATE quorvale_x11 quorvale_test_xvfb quorvale_webrtc)
# VP9 on screen content as WebRTC builds it and as this program does (run by hand).
add_executable(bench_encoder ${CMAKE_CURRENT_LIST_DIR}/encoder_bench.cc)
quorvale_target(bench_encoder)
target_link_libraries(bench_encoder PRIVATE quorvale_peer_connection)
