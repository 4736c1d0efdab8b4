# Cross-compiling for 32-bit x86 Linux (i686) with Debian's g++-i686-linux-gnu. An x86-64 Linux
# kernel runs the programs itself, without an emulator. They are linked statically: the 32-bit
# runtime libraries of the cross package live in /usr/i686-linux-gnu, where the system's loader
# does not look, and a static program needs neither them nor the system's own 32-bit packages.
set(TAVLOK_CROSS_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAVLOK_CROSS_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
