# The Debian package: `cpack -G DEB` in a Release build gives kafto_<version>_<arch>.deb with
# both programs (stripped), the manual pages and the docs. Its run-time dependencies are
# computed by dpkg-shlibdeps (from dpkg-dev) from the libraries the programs link, so a
# library linked later is picked up without a change here.

# The version is written once, in common/version.h.
file(STRINGS ${PROJECT_SOURCE_DIR}/common/version.h version_line REGEX "version = \"")
string(REGEX MATCH "\"([^\"]+)\"" version_match "${version_line}")
set(KAFTO_VERSION ${CMAKE_MATCH_1})

set(KAFTO_PACKAGE_CONTACT "kafto maintainers <kafto@localhost>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kafto)
set(CPACK_PACKAGE_VERSION ${KAFTO_VERSION})
set(CPACK_PACKAGE_CONTACT ${KAFTO_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "makes 640 x 480 animations of 15-bit colour from series of Targa, PNG or JPEG images")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "kafto turns a numbered series of Targa, PNG or JPEG images into one animation file of "
    "640 x 480 frames in 15-bit colour, the first frame run-length coded and every later frame "
    "coded as the difference to the one before. kafto-view checks such a file, shows its "
    "structure, exports its frames as PNG files or raw pictures for ffmpeg, plays it in a "
    "window and writes a web page that plays it.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
include(CPack)
