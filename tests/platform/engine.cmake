# Test support for the real engine: a private Xvfb, in-memory documents, and pointer input
# given when the page takes it.
add_library(quorvale_engine_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/xvfb_session.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine_test_support.cc
  ${CMAKE_CURRENT_LIST_DIR}/page_pointer.cc)
quorvale_target(quorvale_engine_test_support)
target_link_libraries(quorvale_engine_test_support PUBLIC quorvale_engine GTest::gtest
  quorvale_test_zip_writer PkgConfig::X11LIBS)

quorvale_test(NAME platform.engine_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_window_test.cc
  LIBS quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)

quorvale_test(NAME platform.engine_video
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_video_test.cc
  LIBS quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)

quorvale_test(NAME platform.engine_zip
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_zip_test.cc
  LIBS quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)

quorvale_test(NAME platform.engine_script_windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_script_windows_test.cc
  LIBS quorvale_engine_test_support quorvale_gcd
  LABELS sanitize
  TIMEOUT 240)

quorvale_test(NAME platform.engine_events
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_events_test.cc
  LIBS quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)

quorvale_test(NAME platform.engine_geometry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_geometry_test.cc
  LIBS quorvale_engine_test_support PkgConfig::X11LIBS
  LABELS sanitize
  TIMEOUT 240)

quorvale_test(NAME platform.engine_env
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_env_test.cc
  LIBS quorvale_engine_test_support
  LABELS sanitize
  TIMEOUT 240)
