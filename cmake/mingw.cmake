# Shared part of the mingw-w64 toolchain files: cross-compiles with Debian's mingw-w64
# packages for the target named by CSV_MINGW_TRIPLE, and links everything statically, so each
# .exe runs on a plain Windows with no DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)

# The win32 thread model needs no winpthread library: the programs call the Windows API for
# their threads.
find_program(CMAKE_CXX_COMPILER NAMES ${CSV_MINGW_TRIPLE}-g++-win32 ${CSV_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${CSV_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CSV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# GCC keeps 256-bit vectors that it spills to the stack there with aligned moves, as if the
# stack were aligned to 32 bytes, but Windows aligns it to 16 only: the assembler turns every
# aligned vector move into an unaligned one, which costs nothing on aligned data, so that the
# AVX2 kernels cannot fault.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
