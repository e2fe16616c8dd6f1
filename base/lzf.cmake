# LZF decompression (the UI archive's entries) and compression (its packer).
add_library(quorvale_lzf STATIC ${CMAKE_CURRENT_LIST_DIR}/lzf.cc ${CMAKE_CURRENT_LIST_DIR}/lzf.h)
quorvale_target(quorvale_lzf)
