quorvale_test(NAME base.json_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_text_test.cc
  LIBS quorvale_json
  LABELS sanitize)
