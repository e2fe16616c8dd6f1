quorvale_test(NAME net.tcp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tcp_test.cc
  LIBS quorvale_net quorvale_framing quorvale_protobuf
  LABELS tsan sanitize
  TIMEOUT 120)
