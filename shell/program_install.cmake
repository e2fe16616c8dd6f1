# What `cmake --install` puts in place besides the web extension (platform/engine.cmake):
# the program, its menu entry, its icon (the picture its windows carry) and its man page.
# A sanitizer tree does not build the program.
if(NOT QUORVALE_SANITIZE STREQUAL "")
  return()
endif()
install(TARGETS quorvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/quorvale.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/ui/images/App_icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME quorvale.svg)
configure_file(${CMAKE_CURRENT_LIST_DIR}/desktop/quorvale.1 ${CMAKE_CURRENT_BINARY_DIR}/quorvale.1
  @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvale.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
