quorvale_test(NAME base.lzf
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lzf_test.cc
  LIBS quorvale_lzf
  LABELS sanitize)
