#The scripts' credential store object (Keychain) as an engine asset.
add_library(quorvale_keychain_script STATIC ${CMAKE_CURRENT_LIST_DIR} /
            keychain_script.cc ${CMAKE_CURRENT_LIST_DIR} / keychain_script.h)
    quorvale_target(quorvale_keychain_script)
        target_link_libraries(quorvale_keychain_script PUBLIC quorvale_sciter_value
                                  quorvale_credential_store quorvale_webrtc)
