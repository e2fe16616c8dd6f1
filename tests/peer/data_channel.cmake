quorvale_test(NAME peer.data_channel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_channel_test.cc
  LIBS quorvale_data_channel
  LABELS tsan sanitize)
