# The program. A sanitizer build leaves it out of "all": only the labelled tests run there.
add_executable(quorvale ${CMAKE_CURRENT_LIST_DIR}/main.cc)
quorvale_target(quorvale)
target_link_libraries(quorvale PRIVATE quorvale_shell quorvale_command_line)
if(NOT QUORVALE_SANITIZE STREQUAL "")
  set_target_properties(quorvale PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
