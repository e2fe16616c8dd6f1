# The options answered before start-up.
quorvale_test(NAME shell.command_line
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cc
  LIBS quorvale_command_line
  LABELS sanitize)
