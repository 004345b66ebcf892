# Checks that a file is a Windows console program for the expected machine, from its PE header.
# Usage: cmake -DEXE=path -DFORMAT=PE32|PE32+ -DMACHINE=i386|x86-64 -P check_pe.cmake
file(READ "${EXE}" head LIMIT 4096 HEX)

# Reads the little-endian number of `size` bytes at byte offset `at`.
function(read_le out at size)
  set(value 0)
  math(EXPR i "${size} - 1")
  while(i GREATER_EQUAL 0)
    math(EXPR pos "(${at} + ${i}) * 2")
    string(SUBSTRING "${head}" ${pos} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
    math(EXPR i "${i} - 1")
  endwhile()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

string(SUBSTRING "${head}" 0 4 mz)
if(NOT mz STREQUAL "4d5a")
  message(FATAL_ERROR "${EXE}: no MZ header")
endif()
read_le(pe 60 4)  # e_lfanew: where the PE header starts
math(EXPR pos "${pe} * 2")
string(SUBSTRING "${head}" ${pos} 8 signature)
if(NOT signature STREQUAL "50450000")
  message(FATAL_ERROR "${EXE}: no PE signature")
endif()

math(EXPR at "${pe} + 4")
read_le(machine ${at} 2)
math(EXPR at "${pe} + 22")
read_le(characteristics ${at} 2)
math(EXPR at "${pe} + 24")
read_le(magic ${at} 2)
math(EXPR at "${pe} + 24 + 68")
read_le(subsystem ${at} 2)

set(machines "i386=332" "x86-64=34404")  # IMAGE_FILE_MACHINE_I386 0x14c, _AMD64 0x8664
set(formats "PE32=267" "PE32+=523")      # optional header magic 0x10b, 0x20b
set(found_machine "machine ${machine}")
foreach(pair IN LISTS machines)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 1 code)
  if(machine EQUAL code)
    list(GET pair 0 found_machine)
  endif()
endforeach()
set(found_format "magic ${magic}")
foreach(pair IN LISTS formats)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 1 code)
  if(magic EQUAL code)
    list(GET pair 0 found_format)
  endif()
endforeach()
math(EXPR executable "${characteristics} & 2")  # IMAGE_FILE_EXECUTABLE_IMAGE
if(subsystem EQUAL 3)                           # IMAGE_SUBSYSTEM_WINDOWS_CUI
  set(kind "console")
else()
  set(kind "subsystem ${subsystem}")
endif()

set(found "${found_format} ${kind} executable for ${found_machine}")
if(NOT executable OR NOT found STREQUAL "${FORMAT} console executable for ${MACHINE}")
  message(FATAL_ERROR "${EXE}: ${found}; wanted ${FORMAT} console executable for ${MACHINE}")
endif()
message(STATUS "${EXE}: ${found}")
