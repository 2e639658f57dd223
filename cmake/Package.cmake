# The Debian package, made by `cpack -G DEB` in the build folder from the same install rules
# as `cmake --install`. Its dependencies are those of the installed programs' shared
# libraries (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME mp3veskal)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "MP3 Veskal developers <mp3veskal@example.org>" CACHE STRING
    "The package's maintainer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find MP3 files by their tags and play them")
set(CPACK_PACKAGE_DESCRIPTION
    "MP3 Veskal finds the music files on your disks by their tags (artist,
title, album, year, comment and genre) and by file name, and hands what it
finds to your audio player, writes it into a playlist, or saves the search
as a query that a results window opens. Its companion ostrell reads the tags
into the index that the search uses and, as a user service, keeps that
index current.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VESKAL_WEB_ADDRESS}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
