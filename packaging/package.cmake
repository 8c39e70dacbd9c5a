# `make package`: a Debian package of what `make install` installs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tald)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessaldor developers <developers@tessaldor.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "detect and repair corruption in a file from a good copy")
set(CPACK_PACKAGE_DESCRIPTION
    "tald compares a damaged copy of a file with a good copy kept elsewhere, block
by block, without moving either: a small checksum file of the damaged copy
travels to the good one, and a patch holding only the blocks that differ
travels back and is written into the damaged copy in place. It suits large
downloads, disk images and archives that went bad in transit or on disk.
tald-tree does the same for whole directory trees, restoring deleted files
and folders too. tald-publish writes an index of a good copy (CRC-32s and
SHA-256s) to publish beside it, and tald-fetch repairs a damaged copy from
it in one run, fetching only the blocks that differ and proving the result
by the good copy's SHA-256 before a byte of it is written.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the binaries link come from their symbols; tald-fetch also
# needs a libcurl that knows the options it sets.
if(TALD_WITH_HTTP)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
