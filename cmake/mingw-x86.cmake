# Cross-build for 32-bit Windows (i686-w64-mingw32): the console target the programs are for.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CSV_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
