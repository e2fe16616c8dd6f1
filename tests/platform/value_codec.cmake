quorvale_test(NAME platform.value_codec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/value_codec_test.cc
  LIBS quorvale_engine
  LABELS sanitize)
