# The Linux release: for each machine, static programs packed as a tarball that runs on any
# distribution, and programs linked to the C library packed as a .deb (lintian counts a static
# program in a package as an error). Each is a build of its own, as the release and linux-*
# presets build it, packed by its CPack configuration into CSV_PACKAGE_DIR; the tests then
# check what each package holds and run its programs (tests/package_test.sh). SHA256SUMS
# beside them lists the checksum of each.
include(ExternalProject)
include(cmake/PackageTests.cmake)
set(CSV_PACKAGE_MACHINES x86_64 i686 arm64 CACHE STRING
    "The machines to pack for: x86_64 (this one), i686 and arm64 (cross-built)")
set(CSV_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/build/packages CACHE PATH "Where the packages go")

enable_testing()
include(cmake/TestSlots.cmake)
csv_count_test_slots()
foreach(machine ${CSV_PACKAGE_MACHINES})
  if(machine STREQUAL x86_64)
    if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
      message(FATAL_ERROR "x86_64 packages are built natively, on an x86-64 machine")
    endif()
    set(compiler -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
  elseif(machine STREQUAL i686)
    set(compiler -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/linux-x86.cmake)
  elseif(machine STREQUAL arm64)
    set(compiler -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/linux-arm64.cmake)
  else()
    message(FATAL_ERROR "no packages for the machine ${machine}: x86_64, i686 or arm64")
  endif()
  foreach(link static dynamic)
    string(COMPARE EQUAL ${link} static static)
    ExternalProject_Add(${machine}-${link}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${PROJECT_BINARY_DIR}/${machine}-${link}
      CMAKE_ARGS ${compiler} -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
                 -DCSV_TESTS=OFF -DCSV_STATIC=${static}
      INSTALL_COMMAND ${CMAKE_CPACK_COMMAND} --config <BINARY_DIR>/CPackConfig.cmake
                      -B ${CSV_PACKAGE_DIR}
      BUILD_ALWAYS ON
      # One build at a time, each on every core (with Ninja, in its console pool). The packing
      # takes turns too: every cpack stages in CSV_PACKAGE_DIR/_CPack_Packages, which each
      # empties first, so two at once remove each other's files.
      USES_TERMINAL_BUILD ON
      USES_TERMINAL_INSTALL ON)
    list(APPEND package_builds ${machine}-${link})
  endforeach()
  add_package_tests(${machine} ${CSV_PACKAGE_DIR} ${PROJECT_BINARY_DIR}
                    ${PROJECT_BINARY_DIR}/package_test/${machine})
endforeach()
# The checksums of what the builds packed, written beside the packages once all are packed.
add_custom_target(checksums ALL
                  COMMAND ${CMAKE_COMMAND} -DDIR=${CSV_PACKAGE_DIR}
                          -P ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake
                  COMMENT "SHA256SUMS of the packages in ${CSV_PACKAGE_DIR}")
add_dependencies(checksums ${package_builds})
csv_give_test_slots()
