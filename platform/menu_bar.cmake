# The menu bar's state (the stand-in for the system's one menu bar).
add_library(quorvale_menu_bar STATIC ${CMAKE_CURRENT_LIST_DIR}/menu_bar.cc)
quorvale_target(quorvale_menu_bar)
