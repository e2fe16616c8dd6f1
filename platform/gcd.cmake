# The main queue over the GLib default main context.
add_library(quorvale_gcd STATIC ${CMAKE_CURRENT_LIST_DIR}/gcd_service.cc)
quorvale_target(quorvale_gcd)
target_link_libraries(quorvale_gcd PUBLIC PkgConfig::GLIB Threads::Threads)
