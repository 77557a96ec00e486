# Debian packages with CPack: "velloq" (the app, component app) and "velloq-server"
# (component server). scripts/package builds both.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velloq)
set(CPACK_PACKAGE_VENDOR "Velloq")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velloq developers <packages@velloq.app>")
set(CPACK_STRIP_FILES ON)
# Installs into the package as into the system, /etc and /lib/systemd included.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velloq.app/")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the binaries link come from dpkg-shlibdeps and are added to what is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME velloq)
# CPack indents the lines after the first (the summary) itself.
set(CPACK_DEBIAN_APP_DESCRIPTION "Share files by link and exchange clipboard content
Velloq lives in the system tray: drop a file on its icon, choose Copy Share Link in the
file manager or run velloq share FILE, and the link is on the clipboard while the file
uploads in the background. Signed in, it sends the clipboard to contacts.")
# Opened at run time by soname (libcurl, libcrypto, libzip, libsecret through QtKeychain),
# so dpkg-shlibdeps cannot see them; Qt's X11 platform plugin is a package of its own.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "libcurl4, libssl3, libzip4, libsecret-1-0, qt6-qpa-plugins")
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "qt6-image-formats-plugins, libqt6svg6, gnome-keyring | kwalletmanager")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME velloq-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "Self-hostable service for Velloq
velloq-server serves Velloq's share protocol, link pages and downloads, accounts with
e-mailed sign-in codes, contacts and clipboard messages. It keeps its records in SQLite
or PostgreSQL and runs behind a reverse proxy that terminates TLS. The systemd unit is
installed disabled; its options are in /etc/default/velloq-server.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(debian ${PROJECT_SOURCE_DIR}/integration/server/debian)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${debian}/postinst ${debian}/prerm ${debian}/postrm ${debian}/conffiles)

include(CPack)
cpack_add_component(app DISPLAY_NAME "Velloq")
cpack_add_component(server DISPLAY_NAME "velloq-server")
