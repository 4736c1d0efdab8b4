# Cross-compiling tavlok.exe for 64-bit Windows with Debian's mingw-w64 (the package
# g++-mingw-w64-x86-64-posix, and wine to run the tests). The posix-threads flavour of the compiler
# is used, and everything is linked statically, so that the one tavlok.exe runs without any of
# the compiler's DLLs beside it.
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

# The tests run under wine, through wine-run.sh: test discovery at build time and ctest alike.
# The wine prefix is whatever WINEPREFIX names (wine's default, ~/.wine, when unset).
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
