# What the Debian package installs, and the package itself (cpack -G DEB in the build folder).
include(GNUInstallDirs)
# tarvelo-sync and tarvelo-anaf are installed by cli/ beside each other.
install(TARGETS tarvelo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(packaging ${CMAKE_CURRENT_LIST_DIR})
install(FILES ${packaging}/tarvelo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging}/tarvelo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${packaging}/tarvelo-sync.service ${packaging}/tarvelo-sync.timer
  DESTINATION lib/systemd/system)
# The README is what the older screens' "Help" opens.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Not under doc/: some systems leave the documentation out, and the first install copies this.
install(FILES ${packaging}/tarvelo-sync.env.example DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvelo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tarvelo <tarvelo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ERP link to ANAF e-Factura and the SPV messages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries are found by dpkg-shlibdeps; these are loaded at run time: Qt's X11 platform plugin,
# the fonts the windows and the local PDFs use, CA certificates for TLS.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
# smart cards and most tokens are reached through OpenSC's PKCS#11 module
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "opensc-pkcs11")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
