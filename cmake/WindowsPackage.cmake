# The Windows release: both flavours cross-built as the windows-x86 and windows-x64 presets
# build them, each packed by its CPack configuration as a zip in build/packages, with
# SHA256SUMS beside them; the tests then check each zip and its checksum, what it holds, and
# run its programs from the unpacked folder.
include(ExternalProject)
set(packages ${PROJECT_SOURCE_DIR}/build/packages)
foreach(flavour x86 x64)
  ExternalProject_Add(windows-${flavour}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/${flavour}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-${flavour}.cmake
               -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
               -DCSV_TESTS=OFF
    INSTALL_COMMAND ${CMAKE_CPACK_COMMAND} --config <BINARY_DIR>/CPackConfig.cmake -B ${packages}
    BUILD_ALWAYS ON
    # One build at a time, each on every core (with Ninja, in its console pool).
    USES_TERMINAL_BUILD ON)
endforeach()
add_custom_target(checksums ALL
                  COMMAND ${CMAKE_COMMAND} -DDIR=${packages}
                          -P ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake
                  COMMENT "SHA256SUMS of the packages in ${packages}")
add_dependencies(checksums windows-x86 windows-x64)

enable_testing()
include(cmake/TestSlots.cmake)
csv_count_test_slots()
string(JOIN " " programs ${CSV_PROGRAMS})
# The 32-bit programs run through the launcher of the windows-x86-test preset where that
# build exists; the 64-bit ones under wine. Where they cannot run, the test is skipped.
set(wine32 ${PROJECT_SOURCE_DIR}/build/windows-x86-test/tests/wine32/wine32)
foreach(bits 32 64)
  set(launcher wine)
  if(bits EQUAL 32)
    set(launcher ${wine32})
  endif()
  add_test(NAME Zip.win${bits}
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/zip_test.sh
                   ${packages}/csvfilters-${PROJECT_VERSION}-win${bits}.zip ${bits} ${launcher}
                   ${PROJECT_BINARY_DIR}/zip_test)
  set_tests_properties(Zip.win${bits} PROPERTIES SKIP_RETURN_CODE 77
                       ENVIRONMENT "CSV_PROGRAMS=${programs}")
endforeach()
csv_give_test_slots()
