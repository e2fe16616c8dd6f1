# Bounded, exception-free parsing of JSON text from outside.
add_library(quorvale_json STATIC ${CMAKE_CURRENT_LIST_DIR}/json_text.cc)
quorvale_target(quorvale_json)
target_link_libraries(quorvale_json PUBLIC PkgConfig::JSONCPP)
