quorvale_test(NAME sio.codec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_test.cc
  LIBS quorvale_sio
  LABELS sanitize tsan
  TIMEOUT 60)
