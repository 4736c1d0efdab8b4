# Cross-compiling for 64-bit ARM Linux (arm64) with Debian's g++-aarch64-linux-gnu; the tests run
# under qemu-aarch64 (the package qemu-user).
set(TAVLOK_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAVLOK_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
