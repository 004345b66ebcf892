# Checks with objdump that a file is a Windows console executable for the expected machine,
# and that it carries its version information and manifest.
# Usage: cmake -DOBJDUMP=path -DEXE=path -DBITS=32|64 -DVERSION=x.y.z -P check_pe.cmake
cmake_minimum_required(VERSION 3.25)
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

# The version block's keys and values are UTF-16 strings, each ended by a NUL; the manifest
# is UTF-8 text. The search is in the file's bytes as hexadecimal text.
get_filename_component(name ${EXE} NAME_WE)
file(READ ${EXE} bytes HEX)
foreach(text "ProductName" "csvfilters" "FileVersion" "ProductVersion" "${VERSION}"
             "FileDescription" "LegalCopyright" "OriginalFilename" "${name}.exe")
  string(HEX "${text}" utf16)
  string(REGEX REPLACE "(..)" "\\100" utf16 "${utf16}")
  string(FIND "${bytes}" "${utf16}0000" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${EXE}: no \"${text}\" in its version information")
  endif()
endforeach()
file(STRINGS ${EXE} manifest REGEX "longPathAware|asInvoker|supportedOS")
foreach(key longPathAware asInvoker supportedOS)
  if(NOT manifest MATCHES "${key}")
    message(FATAL_ERROR "${EXE}: no ${key} in its manifest")
  endif()
endforeach()
message(STATUS "${EXE}: ${want}, with version ${VERSION} and a manifest")
