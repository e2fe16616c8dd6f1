# The UI archive: the archive reader (LZF is in base/), and the answers to "this://app/"
# load requests from the archive that tools/ui_packer.cmake packs from ui/.

add_library(quorvale_ui_archive_reader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui_archive.cc ${CMAKE_CURRENT_LIST_DIR}/ui_archive.h)
quorvale_target(quorvale_ui_archive_reader)
target_link_libraries(quorvale_ui_archive_reader PUBLIC quorvale_lzf PRIVATE PkgConfig::GLIB)

# quorvale_ui_archive_data (the packed bytes) is defined in tools/ui_packer.cmake.
add_library(quorvale_ui_archive STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_resource.cc ${CMAKE_CURRENT_LIST_DIR}/app_resource.h
  ${CMAKE_CURRENT_LIST_DIR}/embedded_ui_archive.h)
quorvale_target(quorvale_ui_archive)
target_link_libraries(quorvale_ui_archive PUBLIC quorvale_ui_archive_reader
  quorvale_document_address PRIVATE quorvale_ui_archive_data)

# The engine's document provider over the archive (start-up installs it).
add_library(quorvale_ui_archive_loader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_archive_loader.cc ${CMAKE_CURRENT_LIST_DIR}/app_archive_loader.h)
quorvale_target(quorvale_ui_archive_loader)
target_link_libraries(quorvale_ui_archive_loader PUBLIC quorvale_ui_archive quorvale_engine)
