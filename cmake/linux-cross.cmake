# Shared part of the Linux cross toolchain files: Debian's cross compiler for the target named
# by CSV_LINUX_TRIPLE, and qemu-user to run what is built here (the presets link statically,
# CSV_STATIC, so that it runs with no library root to point it at).
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${CSV_LINUX_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_CROSSCOMPILING_EMULATOR NAMES ${CSV_QEMU} REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${CSV_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
