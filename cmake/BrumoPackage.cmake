# Install rules and the Debian package.
#
#   cmake --install <build> [--prefix /usr]   the programs, manuals, README and unit
#   cpack --config <build>/CPackConfig.cmake  brumo-server_<version>_amd64.deb
#
# The package installs under /usr; its maintainer scripts (packaging/debian)
# create the system user brumo-server and /var/lib/brumo-server, the
# service's working directory. The unit's ExecStart names the programs'
# folder under the prefix of the install (CPack's included).

include(GNUInstallDirs)

install(TARGETS brumo-server brumo-client brumo-modem-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manuals, for the Help view (the working directory's "documents" links here).
install(DIRECTORY ${BRUMO_DOCUMENTS_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/brumo-server/documents
        FILES_MATCHING PATTERN "*.pdf")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brumo-server)

# The unit, with the paths of this install filled in at install time.
set(BRUMO_UNIT_TEMPLATE ${PROJECT_SOURCE_DIR}/packaging/brumo-server.service.in)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  file(READ \"${BRUMO_UNIT_TEMPLATE}\" unit)
  string(REPLACE \"@BINDIR@\" \"\${prefix}/${CMAKE_INSTALL_BINDIR}\" unit \"\${unit}\")
  string(REPLACE \"@DOCDIR@\" \"\${prefix}/${CMAKE_INSTALL_DATADIR}/doc/brumo-server\" unit \"\${unit}\")
  set(unit_dir \"\$ENV{DESTDIR}\${prefix}/lib/systemd/system\")
  file(MAKE_DIRECTORY \"\${unit_dir}\")
  file(WRITE \"\${unit_dir}/brumo-server.service\" \"\${unit}\")
  message(STATUS \"Installing: \${unit_dir}/brumo-server.service\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brumo-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "BRUMO server maintainers <brumo-server@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BRUMO server: remote access to relay-protection devices")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Server for remote access to relay-protection and automation devices.\nField modems carry Modbus RTU over TCP, operators' clients log in over\nWebSocket, and an IEC 60870-5-104 server runs per site. Runs with a\nwindow or headless as the systemd service brumo-server.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps; the maintainer scripts need adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The window's QML modules are loaded at run time, out of dpkg-shlibdeps's
# sight; a headless server does without them. So is OpenSSL, which Qt loads
# for the user port's TLS (and brumo-client's --tls) only.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qml-module-qtquick2, qml-module-qtquick-window2, qml-module-qtquick-controls2, qml-module-qtquick-templates2, libssl3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
