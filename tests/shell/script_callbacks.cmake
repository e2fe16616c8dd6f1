# The signaling object's reports as the main window's script calls, against a recording
# script; the search replies through the real main queue.
quorvale_test(NAME shell.script_callbacks
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_callbacks_test.cc
  LIBS quorvale_script_callbacks quorvale_test_recording_script
  LABELS sanitize tsan)
