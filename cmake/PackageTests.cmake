# The tests of one machine's Linux packages: Package.MACHINE checks the tarball and the .deb in
# PACKAGE_DIR that the package build in BUILD_DIR made (tests/package_test.sh; further
# arguments, a generator and a compiler, have it make them first), and Package.MACHINE.lintian
# runs lintian on the .deb, or reports Skipped where lintian is missing. The programs that the
# packages must hold are those of CSV_PROGRAMS.
function(add_package_tests machine packages build work)
  string(JOIN " " programs ${CSV_PROGRAMS})
  add_test(NAME Package.${machine}
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package_test.sh ${PROJECT_SOURCE_DIR}
                   ${PROJECT_VERSION} ${machine} ${packages} ${build} ${work} ${ARGN})
  set_tests_properties(Package.${machine} PROPERTIES FIXTURES_SETUP ${machine}-packages
                       SKIP_RETURN_CODE 77 ENVIRONMENT "CSV_PROGRAMS=${programs}")
  add_test(NAME Package.${machine}.lintian
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/lintian_test.sh ${packages}
                   ${PROJECT_VERSION} ${machine})
  set_tests_properties(Package.${machine}.lintian PROPERTIES
                       FIXTURES_REQUIRED ${machine}-packages SKIP_RETURN_CODE 77)
endfunction()
