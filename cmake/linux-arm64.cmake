# Cross-build for 64-bit ARM Linux (aarch64-linux-gnu): char is unsigned there.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CSV_LINUX_TRIPLE aarch64-linux-gnu)
set(CSV_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
