# Cross-build for 64-bit Windows (x86_64-w64-mingw32): the build that the tests run under wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CSV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
