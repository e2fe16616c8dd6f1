# ui.clipboard_engine: the synchroniser on the engine's clipboard facility, over the real X
# clipboard with another X client (xclip) beside it.
quorvale_test(NAME ui.clipboard_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipboard_engine_test.cc
  LIBS quorvale_engine_clipboard quorvale_engine_test_support PkgConfig::X11LIBS
  LABELS sanitize
  TIMEOUT 240)
# GDK's selection copies are cut off at GLib by a fast stack walk; the full walk reaches GDK.
if(QUORVALE_SANITIZE STREQUAL "address")
  set_property(TEST ui.clipboard_engine APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")
endif()
