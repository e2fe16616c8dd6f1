# tools.make_certs: where make-certs.sh puts the certificates and the two keys (openssl and
# a shell only; the case of another user's CA folder needs root and is skipped without it).
add_test(NAME tools.make_certs
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make_certs.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(tools.make_certs PROPERTIES TIMEOUT 60)
