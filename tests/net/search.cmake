# Runs only inside network namespaces that the test makes itself (needs root and iproute2;
# skipped otherwise).
quorvale_test(NAME net.search
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/search_test.cc
  LIBS quorvale_net quorvale_test_netns
  LABELS tsan sanitize
  TIMEOUT 180)
