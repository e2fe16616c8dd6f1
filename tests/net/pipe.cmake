quorvale_test(NAME net.pipe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_test.cc
  LIBS quorvale_net
  LABELS tsan sanitize
  TIMEOUT 60)
