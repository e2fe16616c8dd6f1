# The UI engine layer over WebKitGTK: script values and native objects (no WebKit
# needed), then windows, the script bridge and the web-process extension.
add_library(quorvale_sciter_value STATIC
  ${CMAKE_CURRENT_LIST_DIR}/engine/sciter_value.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/sciter_om.cc)
quorvale_target(quorvale_sciter_value)
target_link_libraries(quorvale_sciter_value PUBLIC quorvale_webrtc)

# Page-side scripts, compiled in as text.
set(_engine_gen ${CMAKE_CURRENT_BINARY_DIR}/engine_gen)
set(_engine_texts
  "bridge.js kBridgeJs"
  "modules/env.js kEnvModuleJs"
  "modules/sys.js kSysModuleJs")
set(_engine_text_sources)
foreach(entry ${_engine_texts})
  separate_arguments(parts UNIX_COMMAND "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 symbol)
  set(out ${_engine_gen}/${symbol}.cc)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_LIST_DIR}/engine/${file} -DOUT=${out}
            -DNAME=${symbol} -P ${CMAKE_CURRENT_LIST_DIR}/engine/embed_text.cmake
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/engine/${file} ${CMAKE_CURRENT_LIST_DIR}/engine/embed_text.cmake
    COMMENT "Embedding ${file}")
  list(APPEND _engine_text_sources ${out})
endforeach()

# The web-process extension: loaded by WebKit's own (uninstrumented) web
# process, so it is never built with a sanitizer. In QUORVALE_WEBEXT_DIR (QuorvaleTarget).
add_library(quorvale_webext MODULE ${CMAKE_CURRENT_LIST_DIR}/engine/webext/video_extension.cc)
target_compile_options(quorvale_webext PRIVATE ${QUORVALE_WARNINGS} -fno-sanitize=all)
target_link_options(quorvale_webext PRIVATE -fno-sanitize=all)
target_link_libraries(quorvale_webext PRIVATE PkgConfig::WEBKIT_WEB_EXTENSION)
set_target_properties(quorvale_webext PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${QUORVALE_WEBEXT_DIR} PREFIX "lib")

# Where a running program's extension lies (no WebKit needed).
add_library(quorvale_extension_directory STATIC
  ${CMAKE_CURRENT_LIST_DIR}/engine/extension_directory.cc)
quorvale_target(quorvale_extension_directory)

add_library(quorvale_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/engine/sciter_engine.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/sciter_window.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/window_host.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/document_loading.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/script_channel.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/script_windows.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/window_geometry.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/window_state.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/element_access.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/native_video_area.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/page_video.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/value_codec.cc
  ${CMAKE_CURRENT_LIST_DIR}/engine/zip_documents.cc
  ${_engine_text_sources})
quorvale_target(quorvale_engine)
# An installed program's extension, relative to the program: from the install rules alone.
file(RELATIVE_PATH _webext_from_program ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/quorvale/webext)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/engine/sciter_engine.cc PROPERTIES
  COMPILE_DEFINITIONS "QUORVALE_WEBEXT_FROM_PROGRAM=\"${_webext_from_program}\"")
target_link_libraries(quorvale_engine PUBLIC quorvale_sciter_value quorvale_webrtc quorvale_x11
  PkgConfig::WEBKIT PkgConfig::GTK3 PkgConfig::GLIB PkgConfig::JSONCPP
  quorvale_json
  PRIVATE quorvale_base quorvale_owned_file quorvale_zip_archive quorvale_extension_directory)
# Whoever links the engine needs the extension beside it.
add_dependencies(quorvale_engine quorvale_webext)
# Its own folder: WebKit loads every module of the folder it is given.
install(TARGETS quorvale_webext LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quorvale/webext)
