# The options answered before start-up, and the version they print.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/shell/version.h @ONLY)
add_library(quorvale_command_line STATIC ${CMAKE_CURRENT_LIST_DIR}/command_line.cc)
quorvale_target(quorvale_command_line)
