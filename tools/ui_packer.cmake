# The UI packer: a host tool that packs a UI folder into a generated C++ source.

add_library(quorvale_ui_archive_writer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui_archive_writer.cc ${CMAKE_CURRENT_LIST_DIR}/ui_archive_writer.h)
quorvale_target(quorvale_ui_archive_writer)
target_link_libraries(quorvale_ui_archive_writer PUBLIC quorvale_ui_archive_reader)

add_executable(quorvale_ui_packer ${CMAKE_CURRENT_LIST_DIR}/ui_packer.cc)
quorvale_target(quorvale_ui_packer)
target_link_libraries(quorvale_ui_packer PRIVATE quorvale_ui_archive_writer)

# quorvale_pack_ui(<library> <folder> [<variable>]): a static library that defines
# quorvale::<variable> (default kEmbeddedUiArchive) and <variable>Size from the files of
# <folder>. A changed file re-packs; an added or removed one re-globs, rewrites the file
# list and so re-packs too.
function(quorvale_pack_ui library folder)
  set(variable kEmbeddedUiArchive)
  if(ARGC GREATER 2)
    set(variable ${ARGV2})
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*)
  list(SORT files)
  list(JOIN files "\n" listing)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${library}_files.txt)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${listing}\n")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${library}.cc)
  add_custom_command(OUTPUT ${source}
    COMMAND quorvale_ui_packer ${folder} ${source} ${variable}
    DEPENDS quorvale_ui_packer ${files} ${list_file}
    COMMENT "Packing ${folder} into ${library}"
    VERBATIM)
  add_library(${library} STATIC ${source})
  quorvale_target(${library})
endfunction()

quorvale_pack_ui(quorvale_ui_archive_data ${PROJECT_SOURCE_DIR}/ui)
