# ui.keyring_restart: the program itself with a real keyring in a private D-Bus session and
# without any Secret Service; the plain build only, where the program is built.
if(QUORVALE_SANITIZE STREQUAL "")
  add_test(NAME ui.keyring_restart
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/keyring_restart.sh $<TARGET_FILE:quorvale>
      ${PROJECT_SOURCE_DIR})
  set_tests_properties(ui.keyring_restart PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
