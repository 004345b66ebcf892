# Cross-build for 32-bit x86 Linux (i686-linux-gnu): a 32-bit size_t and no SSE2 by default.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CSV_LINUX_TRIPLE i686-linux-gnu)
set(CSV_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
