# platform.clipboard_picture: received clipboard pictures through the facility's decoder.
quorvale_test(NAME platform.clipboard_picture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipboard_picture_test.cc
  LIBS quorvale_engine_clipboard
  LABELS sanitize)
