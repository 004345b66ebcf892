# Checks with objdump that a file is a Windows console executable for the expected machine.
# Usage: cmake -DOBJDUMP=path -DEXE=path -DBITS=32|64 -P check_pe.cmake
if(BITS EQUAL 32)
  set(want "PE32 console executable for Intel 80386")
  set(lines "file format pei-i386" "architecture: i386," "Magic[ \t]+010b[ \t]+\\(PE32\\)")
else()
  set(want "PE32+ console executable for x86-64")
  set(lines "file format pei-x86-64" "architecture: i386:x86-64," "Magic[ \t]+020b[ \t]+\\(PE32\\+\\)")
endif()
list(APPEND lines "EXEC_P" "Subsystem[ \t]+00000003[ \t]+\\(Windows CUI\\)")

execute_process(COMMAND ${OBJDUMP} -f -p ${EXE} OUTPUT_VARIABLE dump ERROR_VARIABLE dump)
foreach(line IN LISTS lines)
  if(NOT dump MATCHES "${line}")
    message(FATAL_ERROR "${EXE}: no \"${line}\" in objdump's view; wanted a ${want}")
  endif()
endforeach()
message(STATUS "${EXE}: ${want}")
