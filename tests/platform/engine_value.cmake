quorvale_test(NAME platform.engine_value
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_value_test.cc
  LIBS quorvale_sciter_value
  LABELS sanitize tsan)
