quorvale_test(NAME remote.frame_changes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_changes_test.cc
  LIBS quorvale_frame_changes
  LABELS sanitize)
