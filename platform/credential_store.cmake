#The credential store over the Secret Service(libsecret), and one in memory.
add_library(quorvale_credential_store STATIC ${CMAKE_CURRENT_LIST_DIR} / credential_store.cc)
    quorvale_target(quorvale_credential_store)
        target_link_libraries(quorvale_credential_store PUBLIC PkgConfig::LIBSECRET PkgConfig::GLIB)
