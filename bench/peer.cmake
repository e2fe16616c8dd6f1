# Call figures between two network namespaces (root): time to connected, 2-byte round
# trip, data-channel throughput. Run: bench/peer_netns.sh <build>/bench/bench_peer_netns_node
add_executable(bench_peer_netns_node ${CMAKE_CURRENT_LIST_DIR}/peer_netns_node.cc)
quorvale_target(bench_peer_netns_node)
target_link_libraries(bench_peer_netns_node PRIVATE quorvale_peer_object)
