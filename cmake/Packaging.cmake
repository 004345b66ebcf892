# CPack: a Debian package and a .tar.gz of what cmake --install puts in place, or for a
# Windows build a zip. Made by `cmake --workflow --preset package` (or windows-package), or by
# `cpack` in a configured build folder.
set(CPACK_PACKAGE_NAME csvfilters)
set(CPACK_PACKAGE_VENDOR csvfilters)
set(CPACK_PACKAGE_CONTACT "csvfilters maintainers <maintainers@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small, fast filters for comma-separated text")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "takefield writes one column of every line, flipfields exchanges two columns, and\n"
    "joinlines pastes files side by side. Columns are numbered from 0; a comma always\n"
    "separates fields (no quoting); lines are written with CR LF.")
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  # csvfilters-VERSION-win32.zip or -win64.zip, holding one folder of that name.
  math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME csvfilters-${PROJECT_VERSION}-win${bits})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared-library dependencies are found by dpkg-shlibdeps (Debian: dpkg-dev, file).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
