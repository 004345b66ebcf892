# The programs, named once: the build, the packages, the Windows resources, the tests and the
# fuzz targets all take them from CSV_PROGRAMS, and the scripts of the tests get it from there.
# Each program's line is its description in the Windows version information and the .deb.
# What a program must have beside its name is listed in csv_check_programs below.
set(CSV_PROGRAMS)
macro(csv_program name description)
  list(APPEND CSV_PROGRAMS ${name})
  set(CSV_DESCRIPTION_${name} "${description}")
endmacro()

csv_program(takefield "Writes one column of every line of comma-separated text")
csv_program(flipfields "Exchanges two columns of every line of comma-separated text")
csv_program(joinlines "Pastes files side by side, joining their lines with commas")

# Stops with an error that names every piece that the programs PROGRAMS... lack in the
# sources at SRC: its file and what it is for. The configure runs it, so a build never goes on
# to fail on a missing file, and so does the test Programs.Complete (check_programs.cmake).
function(csv_check_programs src)
  set(missing)
  foreach(name ${ARGN})
    foreach(piece "${name}/CMakeLists.txt|its build"
                  "${name}/${name}.cpp|its source"
                  "${name}/usage.h|its usage header"
                  "man/${name}.1|its manual page"
                  "tests/${name}_test.cpp|its test file"
                  "fuzz/${name}_fuzz.cpp|its fuzz harness")
      string(REPLACE "|" ";" piece "${piece}")
      list(GET piece 0 file)
      list(GET piece 1 what)
      if(NOT EXISTS ${src}/${file})
        list(APPEND missing "${name}: no ${file} (${what})")
      endif()
    endforeach()
    file(GLOB corpus ${src}/fuzz/corpus/${name}/*)
    if(NOT corpus)
      list(APPEND missing "${name}: no input in fuzz/corpus/${name}/ (its fuzz corpus)")
    endif()
    set(heading)
    if(EXISTS ${src}/README.md)
      file(STRINGS ${src}/README.md heading REGEX "^## ${name}[ \t]*$")
    endif()
    if(NOT heading)
      list(APPEND missing "${name}: no section \"## ${name}\" in README.md")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "a program lacks what every program must have:\n  ${missing}\n"
                        "(the programs are listed in cmake/Programs.cmake)")
  endif()
endfunction()
