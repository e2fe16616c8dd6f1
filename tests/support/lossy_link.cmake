# The user-space lossy link that fault tests put between two namespaces.
add_executable(quorvale_lossy_link ${CMAKE_CURRENT_LIST_DIR}/lossy_link.cc)
quorvale_target(quorvale_lossy_link)
