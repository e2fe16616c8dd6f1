# Native calls into a script that never settles, in the real engine under a private Xvfb,
# and the password check of a signaling object logged in to the real server on loopback.
quorvale_test(NAME faults.script_hang
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_hang_test.cc
  LIBS quorvale_window quorvale_engine_test_support quorvale_test_signaling_support
  LABELS sanitize
  TIMEOUT 240)
