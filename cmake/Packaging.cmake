# `make package`: a Debian package of the installed tree, its dependencies
# read off the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wxsonvyr-player)
set(CPACK_PACKAGE_VENDOR "wxSonvyr Player")
set(CPACK_PACKAGE_CONTACT "${SONVYR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SONVYR_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music player for the Sonvyr catalogue (French interface)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Searches the Sonvyr web music catalogue by keywords, downloads the chosen\n\
songs with two loaders side by side, plays them as they arrive and keeps\n\
them in a playlist that lasts between runs. Comes with its own catalogue\n\
service, sonvyr-service, started for the program when no catalogue answers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Packaged apart from the sources: a Debian revision, and the changelog of
# the packaging as changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Directories 0755 and files 0644/0755 whatever the builder's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
