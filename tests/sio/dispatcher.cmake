quorvale_test(NAME sio.dispatcher
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cc
  LIBS quorvale_sio
  LABELS sanitize tsan
  TIMEOUT 60)
