# shell.installation_secret: the installation secret over an in-memory store and a temporary
# data folder.
quorvale_test(NAME shell.installation_secret
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/installation_secret_test.cc
  LIBS quorvale_installation_secret
  LABELS sanitize)
