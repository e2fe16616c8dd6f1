# Only the AddressSanitizer tree looks for leaks.
if(NOT QUORVALE_SANITIZE STREQUAL "address")
  return()
endif()
add_executable(quorvale_leak_probe ${CMAKE_CURRENT_LIST_DIR}/leak_probe.cc)
quorvale_target(quorvale_leak_probe)
target_link_libraries(quorvale_leak_probe PRIVATE PkgConfig::GLIB)
add_test(NAME support.leak_check
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/leak_check.sh $<TARGET_FILE:quorvale_leak_probe>)
set_tests_properties(support.leak_check PROPERTIES TIMEOUT 60 LABELS sanitize)
