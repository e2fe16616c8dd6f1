quorvale_test(NAME remote.input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_test.cc
  LIBS quorvale_controlled_input quorvale_input_tracker
  LABELS sanitize tsan)
