# Version information and the manifest (windows/program.manifest) in each Windows program,
# compiled by windres from windows/program.rc.in.
function(csv_windows_resources target description)
  set(CSV_NAME ${target})
  set(CSV_DESCRIPTION ${description})
  set(CSV_MANIFEST ${PROJECT_SOURCE_DIR}/windows/program.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/windows/program.rc.in ${PROJECT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/${target}.rc)
  set_property(SOURCE ${PROJECT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS ${CSV_MANIFEST})
endfunction()

foreach(program ${CSV_PROGRAMS})
  csv_windows_resources(${program} "${CSV_DESCRIPTION_${program}}")
endforeach()
