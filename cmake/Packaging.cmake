# CPack: what cmake --install puts in place, packed as a Debian package or, for a static build,
# as a tarball named by its machine; for a Windows build, a zip. Made by
# `cmake --workflow --preset package` (or windows-package), or by `cpack` in a configured build
# folder.
set(CPACK_PACKAGE_NAME csvfilters)
set(CPACK_PACKAGE_VENDOR "${CSV_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${CSV_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small, fast filters for comma-separated text")
# A line of its own for each program, which Debian's tools show as it is (it starts with a
# space).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Columns are numbered from 0; a comma always separates fields, unless --quoted\n"
    "reads double-quoted fields as CSV;\n"
    "lines are written with CR LF. The programs:")
foreach(program ${CSV_PROGRAMS})
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\n ${program}: ${CSV_DESCRIPTION_${program}}")
endforeach()
# CPack would strip the last line's leading space, but for a line end after it.
string(APPEND CPACK_PACKAGE_DESCRIPTION "\n")
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

# Debian's name for the machine and the one the tarball goes by.
set(deb_arch)
set(tar_arch ${CMAKE_SYSTEM_PROCESSOR})
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(deb_arch amd64)
  set(tar_arch x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
  set(deb_arch i386)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(deb_arch arm64)
  set(tar_arch arm64)
endif()

if(WIN32)
  # csvfilters-VERSION-win32.zip or -win64.zip, holding one folder of that name.
  math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME csvfilters-${PROJECT_VERSION}-win${bits})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(CSV_STATIC)
  # csvfilters-VERSION-linux-x86_64.tar.gz (or -i686, -arm64), holding one folder of that name.
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME csvfilters-${PROJECT_VERSION}-linux-${tar_arch})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # CPack stages a package in a folder of this name under the package folder: the .deb files
  # of the machines, packed there at once, need one each.
  set(CPACK_PACKAGE_FILE_NAME csvfilters-${PROJECT_VERSION}-deb-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  if(deb_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
  endif()
  # dpkg-shlibdeps knows the C library of the build machine only, so the dependency is read
  # from the programs when CPack runs (cmake/DebDepends.cmake), for every machine alike.
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/DebDepends.cmake)
  set(CPACK_CSV_READELF ${CMAKE_READELF})
  set(CPACK_CSV_PROGRAMS ${CSV_PROGRAMS})
  list(TRANSFORM CPACK_CSV_PROGRAMS PREPEND ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/)
endif()

include(CPack)
