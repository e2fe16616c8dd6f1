quorvale_test(NAME base.vpx_memory
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpx_memory_test.cc
  LIBS quorvale_vpx_memory quorvale_webrtc
  LABELS sanitize tsan)
