# Which desktop sessions the program serves, from their environment variables.
quorvale_test(NAME platform.desktop_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_session_test.cc
  LIBS quorvale_desktop_session
  LABELS sanitize)
