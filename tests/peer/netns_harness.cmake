# The namespace harness itself: the topologies, reachability, the lossy link, cleanup.
# Needs root.
add_test(NAME peer.netns_harness COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../support/netns.sh selftest)
set_tests_properties(peer.netns_harness PROPERTIES TIMEOUT 90 SKIP_RETURN_CODE 77 LABELS "netns"
  ENVIRONMENT "QUORVALE_LOSSY_LINK=$<TARGET_FILE:quorvale_lossy_link>")
