# shell.installation_secret: the installation secret over an in-memory store and a temporary
# data folder.
quorvale_test(NAME shell.installation_secret
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/installation_secret_test.cc
  LIBS quorvale_installation_secret
  LABELS sanitize)
# shell.server_secret: the value of the secret that each server is sent.
quorvale_test(NAME shell.server_secret
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_secret_test.cc
  LIBS quorvale_installation_secret
  LABELS sanitize)
# The same with the real Secret Service in a private session, and on a bus without one.
if(QUORVALE_SANITIZE STREQUAL "thread")
  return()
endif()
foreach(mode keyring bus)
  add_test(NAME shell.installation_secret_${mode}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/keyring_session.sh ${mode}
      $<TARGET_FILE:test_shell_installation_secret> --gtest_filter=InstallationSecretSession.*)
  set_tests_properties(shell.installation_secret_${mode} PROPERTIES TIMEOUT 60 LABELS "sanitize"
    ENVIRONMENT "QUORVALE_SECRET_SESSION=${mode}")
endforeach()
