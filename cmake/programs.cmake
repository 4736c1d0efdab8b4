# The programs this build makes, and how each one is started.
#
#   tavlok_program(<target>)     a shipped program: built hardened (tavlok_hardening), installed
#                                in bin/ with its manual page docs/<target>.1 when there is one,
#                                and launchable. src/CMakeLists.txt calls it once per program.
#   tavlok_launchable(<target>)  a program of the build that tests, scripts or build steps start
#                                (test tools, generators): launchable only.
#   tavlok_launch_words(<target> <variable>)
#                                the words that start a launchable program from this machine,
#                                for a custom command or a test's COMMAND.
#
# A launchable program starts directly, or in a cross build under the emulator that the toolchain
# file names (CMAKE_CROSSCOMPILING_EMULATOR: qemu-user for Linux on another processor, wine
# through wine-run.sh for Windows). At the end of the configuration the build writes, for every
# launchable program:
#   launchers/<target>           on a POSIX build machine, a script that starts it with its
#                                arguments, for shells' PATH and for scripts;
#   launch/launch_words.inc      its words, for the test support library (tests/support/launch.h).
# A Windows build's tests run wholly under wine and start the other programs there themselves, so
# their words are the program's path alone.
#
# tavlok_programs is a target that builds every launchable program, for what starts them.

include_guard(GLOBAL)

set(TAVLOK_LAUNCHERS ${PROJECT_BINARY_DIR}/launchers)
set(TAVLOK_LAUNCH_WORDS_FOLDER ${PROJECT_BINARY_DIR}/launch)

# The emulator's words in front of every launchable program, from this machine.
set(tavlok_emulator_words "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(tavlok_emulator_words ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
# Whether the tests run their programs under an emulator that they are not under themselves.
set(TAVLOK_RUNS_EMULATED OFF)
if(tavlok_emulator_words AND NOT WIN32)
  set(TAVLOK_RUNS_EMULATED ON)
endif()

# The shipped programs are hardened as Debian builds its packages: checked buffer sizes in the C
# library's calls, a guarded stack, and relocations resolved and write-protected at start. None of
# it changes what a program does. Sanitizer and fuzz builds keep their own instrumentation, and
# -D_FORTIFY_SOURCE needs an optimised build. No build or source folder may reach a binary either:
# both are mapped to fixed names in every compiled file name (__FILE__, debug information,
# diagnostics). The libraries of src/ link it too, since their code is the programs' code.
add_library(tavlok_hardening INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tavlok_hardening INTERFACE
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT TAVLOK_BUILD_FUZZERS
     AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_compile_options(tavlok_hardening INTERFACE
      -fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    target_link_options(tavlok_hardening INTERFACE -Wl,-z,relro -Wl,-z,now)
  endif()
endif()

add_custom_target(tavlok_programs)

function(tavlok_launchable target)
  set_property(GLOBAL APPEND PROPERTY TAVLOK_LAUNCHABLE ${target})
  add_dependencies(tavlok_programs ${target})
endfunction()

function(tavlok_program target)
  target_link_libraries(${target} PRIVATE tavlok_hardening)
  set_property(GLOBAL APPEND PROPERTY TAVLOK_SHIPPED ${target})
  tavlok_launchable(${target})
endfunction()

function(tavlok_launch_words target variable)
  set(${variable} ${tavlok_emulator_words} $<TARGET_FILE:${target}> PARENT_SCOPE)
endfunction()

# Writes the launchers and the words of every program registered by the end of the
# configuration (cmake_language(DEFER) below calls it then, so the order of the folders does not
# matter).
function(tavlok_write_launchers)
  get_property(programs GLOBAL PROPERTY TAVLOK_LAUNCHABLE)
  set(rows "")
  foreach(program IN LISTS programs)
    tavlok_launch_words(${program} words)
    set(test_words ${words})
    if(WIN32)
      set(test_words $<TARGET_FILE:${program}>)
    endif()
    list(JOIN test_words "\", \"" joined)
    string(APPEND rows "{\"${program}\", {\"${joined}\"}},\n")
    if(CMAKE_HOST_UNIX)
      set(script "#!/bin/sh\n# Written by the build: starts ${program} of this build.\nexec")
      foreach(word IN LISTS words)
        string(REPLACE "'" "'\\''" word "${word}")
        string(APPEND script " '${word}'")
      endforeach()
      string(APPEND script " \"$@\"\n")
      file(GENERATE OUTPUT ${TAVLOK_LAUNCHERS}/${program} CONTENT "${script}"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                         WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  file(GENERATE OUTPUT ${TAVLOK_LAUNCH_WORDS_FOLDER}/launch_words.inc
    CONTENT "// Written by the build: each program's name and the words that start it.\n${rows}")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tavlok_write_launchers)
