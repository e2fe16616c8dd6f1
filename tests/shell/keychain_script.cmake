# shell.keychain_script: the Keychain object's rules over an in-memory store.
quorvale_test(NAME shell.keychain_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/keychain_script_test.cc
  LIBS quorvale_keychain_script
  LABELS sanitize tsan)
