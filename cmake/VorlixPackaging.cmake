# Debian packages: vorlix-server (the server, its sample, its systemd unit)
# and vorlix-client (the client, its data set and its launcher), built by
# cpack from the install rules' two components.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vorlix developers")
set(CPACK_PACKAGE_CONTACT "Vorlix developers <vorlix@localhost>")
set(CPACK_COMPONENTS_ALL server client)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The unit is written with the prefix it is installed to: install under the
# packages' prefix into a staging root, not into a staging prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The linked libraries' packages, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME vorlix-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Vorlix game server
 The authoritative server of Vorlix, a small networked multiplayer physics
 game: accounts, physics and sessions, on TCP port 51574. Runs as the systemd
 service vorlix-server, with its configuration and accounts in /var/lib/vorlix.")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS systemd)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian-server/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian-server/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian-server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME vorlix-client)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "Vorlix game client
 The client of Vorlix, a small networked multiplayer physics game: steer a
 ball or a glider over a level floating above water. Start it with vorlix.")
# OpenGL is reached through SDL as well as linked: the GLX and EGL loaders
# and Mesa's drivers.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "libgl1, libegl1, libgl1-mesa-dri")

include(CPack)
