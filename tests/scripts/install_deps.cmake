# scripts.install_deps: the package sets of scripts/install-deps.sh and its behaviour as root
# and as a user, against stand-ins for dpkg-query and apt-get (nothing is installed).
add_test(NAME scripts.install_deps
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_deps.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(scripts.install_deps PROPERTIES TIMEOUT 60)
