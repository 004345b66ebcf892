# Checks from its PE header that a file is a Windows console executable for the expected machine.
# Usage: cmake -DEXE=path -DBITS=32|64 -P check_pe.cmake
# 32: PE32 for Intel 80386 (machine 0x14c, optional header 0x10b); 64: PE32+ for x86-64
# (machine 0x8664, optional header 0x20b). Both: an executable image for the console subsystem.
if(BITS EQUAL 32)
  set(want "PE32 console executable for Intel 80386")
  set(want_machine 0x14c)
  set(want_magic 0x10b)
else()
  set(want "PE32+ console executable for x86-64")
  set(want_machine 0x8664)
  set(want_magic 0x20b)
endif()

file(READ "${EXE}" head LIMIT 4096 HEX)

# Reads the little-endian number of `size` bytes at byte offset `at`, in hexadecimal.
function(read_le out at size)
  set(value "")
  foreach(i RANGE 1 ${size})
    math(EXPR pos "(${at} + ${i} - 1) * 2")
    string(SUBSTRING "${head}" ${pos} 2 byte)
    set(value "${byte}${value}")
  endforeach()
  math(EXPR value "0x${value}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} ${value} PARENT_SCOPE)
endfunction()

string(LENGTH "${head}" length)
set(signature "")
if(length GREATER 128 AND head MATCHES "^4d5a")
  read_le(pe 60 4)  # where the PE header starts
  math(EXPR pos "${pe} * 2")
  math(EXPR header_end "${pos} + 2 * (24 + 70)")
  if(header_end LESS_EQUAL length)
    string(SUBSTRING "${head}" ${pos} 8 signature)
  endif()
endif()
if(NOT signature STREQUAL "50450000")
  message(FATAL_ERROR "${EXE}: not a PE file; wanted a ${want}")
endif()
math(EXPR at "${pe} + 4")
read_le(machine ${at} 2)
math(EXPR at "${pe} + 22")
read_le(characteristics ${at} 2)
math(EXPR at "${pe} + 24")
read_le(magic ${at} 2)
math(EXPR at "${pe} + 24 + 68")
read_le(subsystem ${at} 2)
math(EXPR executable "${characteristics} & 0x2")  # IMAGE_FILE_EXECUTABLE_IMAGE

if(NOT machine EQUAL want_machine OR NOT magic EQUAL want_magic OR NOT subsystem EQUAL 3
   OR NOT executable)
  message(FATAL_ERROR "${EXE}: machine ${machine}, optional header ${magic}, subsystem "
                      "${subsystem} (3 is the console), characteristics ${characteristics}; "
                      "wanted a ${want}")
endif()
message(STATUS "${EXE}: ${want}")
