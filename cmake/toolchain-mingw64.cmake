# Cross-compiling tavlok.exe for 64-bit Windows with Debian's mingw-w64 (packages g++-mingw-w64-x86-64
# and, to run the tests, wine). The posix-threads flavour of the compiler is used, and everything is
# linked statically, so that the one tavlok.exe runs without any of the compiler's DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVLOK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVLOK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVLOK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVLOK_MINGW_TRIPLET}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries and packages come from the cross environment only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVLOK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run under wine: test discovery at build time and ctest alike. WINEDEBUG=-all keeps
# wine's own diagnostics off standard error, which the end-to-end tests expect to stay empty; the
# wine prefix is whatever WINEPREFIX names (wine's default when unset).
find_program(TAVLOK_WINE wine)
if(TAVLOK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${TAVLOK_WINE})
endif()
