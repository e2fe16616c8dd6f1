# ui.clipboard_engine: the synchroniser on the engine's clipboard facility, over the real X
# clipboard with another X client (xclip) beside it.
quorvale_test(NAME ui.clipboard_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipboard_engine_test.cc
  LIBS quorvale_engine_clipboard quorvale_engine_test_support PkgConfig::X11LIBS
  LABELS sanitize
  TIMEOUT 240)
