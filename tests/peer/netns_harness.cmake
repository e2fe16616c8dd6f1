# The namespace harness itself: both topologies, reachability, cleanup. Needs root.
add_test(NAME peer.netns_harness COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../support/netns.sh selftest)
set_tests_properties(peer.netns_harness PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77 LABELS "netns")
