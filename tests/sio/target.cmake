quorvale_test(NAME sio.target
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/target_test.cc
  LIBS quorvale_sio
  LABELS sanitize tsan
  TIMEOUT 60)
