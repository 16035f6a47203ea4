# A Debian package of an install: `cpack -G DEB` in a build folder configured
# with CMAKE_INSTALL_PREFIX=/usr (scripts/package does this).
set(CPACK_PACKAGE_NAME "dovrane")
set(CPACK_PACKAGE_VENDOR "Ambrel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "deliver sets of files from one person to another, peer to peer")
set(CPACK_PACKAGE_DESCRIPTION
  "dovrane packs files into a parcel, writes a short pickup slip to mail to the recipient,\nand serves the parcel from the sender's own machine over TLS pinned to the key the slip\nnames. The recipient's dovrane reads the slip, downloads with resume and retries,\nchecks and unpacks the parcel, and both keep track of it until it expires.")
set(CPACK_PACKAGE_CONTACT "dovrane developers <dovrane@ambrel.org>")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The package's library dependencies come from the binaries themselves
# (dpkg-shlibdeps); the private libraries in lib/dovrane are searched there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CMAKE_BINARY_DIR}/lib;${CMAKE_BINARY_DIR}/bin/components")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils, bash-completion")
set(CPACK_STRIP_FILES ON)
include(CPack)
