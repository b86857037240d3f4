# The Debian package of the station: `cmake --build BUILD --target package` writes
# BUILD/quil-rizudezivi_VERSION_ARCH.deb with everything `cmake --install` puts under the prefix
# (the station and its tools in bin/, libexec/quil-rizudezivi, share/quil-rizudezivi, the desktop
# entry and icon, the D-Bus interface description), installed under /usr.
#
# Depends is worked out by dpkg-shlibdeps (package dpkg-dev) from the shared libraries the
# programs link, so a package made from a sanitizer build depends on libasan too: kiosk packages
# are made from a Release build.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quil-rizudezivi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quil event photo")
set(CPACK_PACKAGE_CONTACT "Quil station maintainers <station@quil.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Guest e-mail entry station of an event-photo installation")
set(CPACK_PACKAGE_DESCRIPTION
    "A kiosk window that receives each event photo from the capture application\n"
    "over the session bus, takes the guest's e-mail address and mobile number,\n"
    "writes an upload package into the folder shared with the uploader and\n"
    "answers the capture application.\n"
    "Also holds the uploader companion quil-durizoruvodu, which sends the packages\n"
    "to the upload server, and the command-line tools quil-defaults,\n"
    "quil-hotfolder, quil-notify, quil-package and quil-upload.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Debug builds keep their symbols for the debugger; every other package is stripped.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(CPACK_STRIP_FILES ON)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries: the session bus the station talks on, and xdg-open for "Show the folder".
set(CPACK_DEBIAN_PACKAGE_DEPENDS "default-dbus-session-bus | dbus-session-bus")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

include(CPack)
