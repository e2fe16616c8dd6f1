# Capture plus conversion time per frame and injected-event latency (run by hand).
add_executable(bench_capture ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cc)
quorvale_target(bench_capture)
target_link_libraries(bench_capture PRIVATE quorvale_x11 quorvale_test_xvfb quorvale_webrtc)
