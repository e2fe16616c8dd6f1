# Opening the files whose contents run as the program's own (ui.zip) only when they are the
# user's.
add_library(quorvale_owned_file STATIC ${CMAKE_CURRENT_LIST_DIR}/owned_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/owned_file.h)
quorvale_target(quorvale_owned_file)
