add_library(quorvale_test_netns STATIC ${CMAKE_CURRENT_LIST_DIR}/netns.cc)
quorvale_target(quorvale_test_netns)
target_link_libraries(quorvale_test_netns PUBLIC Threads::Threads)

quorvale_test(NAME net.udp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_test.cc
  LIBS quorvale_net quorvale_test_netns
  LABELS tsan sanitize
  TIMEOUT 120)
