# The scripts' SQLite objects (SQLite, DB, Recordset) as engine assets.
add_library(quorvale_sqlite_script STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sqlite_script.cc ${CMAKE_CURRENT_LIST_DIR}/sqlite_script.h)
quorvale_target(quorvale_sqlite_script)
target_link_libraries(quorvale_sqlite_script PUBLIC quorvale_sciter_value SQLite::SQLite3)
