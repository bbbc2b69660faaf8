# The Linux package: `cpack --config <build>/CPackConfig.cmake` (or the `package` target) makes a
# .deb with the program, its desktop entry, the icons in the hicolor theme, the print-node autostart
# entry with the command that turns it on, and the shared libraries it needs as dependencies.
include_guard(GLOBAL)

include(GNUInstallDirs)

set(CORVANTA_LINUX_DIR ${PROJECT_SOURCE_DIR}/src-shell/linux)
set(CORVANTA_APP_ID com.corvanta.store)

install(TARGETS corvanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CORVANTA_LINUX_DIR}/corvanta-autostart DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CORVANTA_LINUX_DIR}/${CORVANTA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Not in applications/: the print node starts only for users who ask for it (corvanta-autostart).
install(FILES ${CORVANTA_LINUX_DIR}/${CORVANTA_APP_ID}.print-node.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/corvanta)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${CMAKE_BINARY_DIR}/icons/sizes/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${CORVANTA_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/src-shell/icons/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${CORVANTA_APP_ID}.svg)
# The machine-readable copyright file naming each third-party part compiled in, and the man page,
# compressed as Debian's policy asks (-n: no name or time stamp, so the build is reproducible).
install(FILES ${CORVANTA_LINUX_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvanta)
find_program(CORVANTA_GZIP gzip REQUIRED)
set(_man_page ${CMAKE_BINARY_DIR}/man/corvanta.1.gz)
add_custom_command(OUTPUT ${_man_page}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND ${CORVANTA_GZIP} -9 -n -c ${CORVANTA_LINUX_DIR}/corvanta.1 > ${_man_page}
  DEPENDS ${CORVANTA_LINUX_DIR}/corvanta.1 VERBATIM)
add_custom_target(corvanta_man_page ALL DEPENDS ${_man_page})
install(FILES ${_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvanta)
set(CPACK_PACKAGE_VENDOR "Corvanta")
set(CPACK_PACKAGE_CONTACT "Corvanta developers <developers@corvanta.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Print agent for the store dashboard")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The summary is the Description's first line; CPack adds it before this long description itself.
set(CPACK_PACKAGE_DESCRIPTION "Corvanta opens the store's dashboard in a window and lets it print PDF documents on this computer's printers, and can serve as a print node that prints the jobs of a print server.")
# dpkg-shlibdeps names the libraries the program links (GTK, WebKitGTK, ...) with their versions.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "desktop-file-utils")
include(CPack)
