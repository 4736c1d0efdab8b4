# Cross-compiling for 32-bit ARM Linux with hardware floating point (armhf) with Debian's
# g++-arm-linux-gnueabihf; the tests run under qemu-arm (the package qemu-user).
set(TAVLOK_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TAVLOK_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
