# Cross-compiling for IBM Z Linux (s390x: 64-bit, big-endian) with Debian's g++-s390x-linux-gnu;
# the tests run under qemu-s390x (the package qemu-user).
set(TAVLOK_CROSS_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TAVLOK_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
