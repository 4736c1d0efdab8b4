# Shared part of the toolchain files for Linux on other processors, with Debian's cross compilers
# (the packages g++-TRIPLET). The including file sets:
#   TAVLOK_CROSS_TRIPLET   the compilers' prefix and the folder of the target's libraries
#                          (/usr/TRIPLET)
#   CMAKE_SYSTEM_PROCESSOR the target processor
#   TAVLOK_CROSS_QEMU      the qemu-user program that runs the target's programs on this
#                          machine, or empty when this machine runs them itself
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TAVLOK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVLOK_CROSS_TRIPLET}-g++)

# Libraries and headers from the target's folder only; programs from the build machine.
set(TAVLOK_CROSS_ROOT /usr/${TAVLOK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${TAVLOK_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's programs run under qemu-user, which loads their shared libraries from the target's
# folder (-L): for test discovery during the build, for ctest, and for the tests that start the
# tool themselves. The emulator is named by its full path, since those tests start it with execv.
if(TAVLOK_CROSS_QEMU)
  find_program(TAVLOK_QEMU_PROGRAM ${TAVLOK_CROSS_QEMU} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVLOK_QEMU_PROGRAM} -L ${TAVLOK_CROSS_ROOT})
endif()
