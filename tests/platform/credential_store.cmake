# platform.credential_store: a real gnome-keyring-daemon in a private D-Bus session;
# platform.credential_store_absent: a private bus with no Secret Service.
if(QUORVALE_SANITIZE STREQUAL "thread")
  return()
endif()
add_executable(test_platform_credential_store ${CMAKE_CURRENT_LIST_DIR}/credential_store_test.cc)
quorvale_target(test_platform_credential_store)
target_link_libraries(test_platform_credential_store PRIVATE quorvale_keychain_script
  GTest::gtest GTest::gtest_main)
add_test(NAME platform.credential_store
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/keyring_session.sh keyring
    $<TARGET_FILE:test_platform_credential_store> --gtest_filter=SecretServiceStore.*)
add_test(NAME platform.credential_store_absent
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/keyring_session.sh bus
    $<TARGET_FILE:test_platform_credential_store> --gtest_filter=NoSecretService.*)
set_tests_properties(platform.credential_store platform.credential_store_absent PROPERTIES
  TIMEOUT 180 LABELS "sanitize")
