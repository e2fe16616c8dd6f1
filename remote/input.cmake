# The key-name table, the host's input injector and the facade the program reaches it by.
add_library(quorvale_mac_controlled STATIC
  ${CMAKE_CURRENT_LIST_DIR}/virtual_key_code.cc
  ${CMAKE_CURRENT_LIST_DIR}/mac_controlled.cc)
quorvale_target(quorvale_mac_controlled)
target_link_libraries(quorvale_mac_controlled PUBLIC quorvale_display quorvale_x11)

add_library(quorvale_controlled_input STATIC ${CMAKE_CURRENT_LIST_DIR}/controlled_input.cc)
quorvale_target(quorvale_controlled_input)
target_link_libraries(quorvale_controlled_input PUBLIC quorvale_mac_controlled quorvale_gcd
  quorvale_settings)

# The held keys and buttons of one call, released when it ends.
add_library(quorvale_input_tracker STATIC ${CMAKE_CURRENT_LIST_DIR}/input_tracker.cc)
quorvale_target(quorvale_input_tracker)
target_link_libraries(quorvale_input_tracker PUBLIC quorvale_controlled_input)

# The permission checks, the privacy panes and the update check, owned by the shell.
add_library(quorvale_host_permissions STATIC ${CMAKE_CURRENT_LIST_DIR}/host_permissions.cc)
quorvale_target(quorvale_host_permissions)
target_link_libraries(quorvale_host_permissions PUBLIC quorvale_x11 quorvale_settings)
