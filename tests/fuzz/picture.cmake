# fuzz.picture: received clipboard pictures (in the fuzz tree, beside the other targets).
if(NOT QUORVALE_FUZZ OR NOT COMMAND quorvale_fuzzer)
  return()
endif()
quorvale_fuzzer(NAME picture SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_fuzzer.cc
  LIBS quorvale_engine_clipboard)
