# CPack pre-build script: runs inside cpack after the files are staged and before each package
# is written. cpack's archive writer gives every entry of the .deb and the .tar.gz (the staged
# files, the folders, and the control files and members it makes itself) the time that
# SOURCE_DATE_EPOCH names, when that is in its environment, instead of the moment this build
# happened to make or copy them. When the caller has not set it, this script sets it, inside
# cpack, to the time of the source tree's last commit, so that a plain `cpack` is reproducible too.

if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()

find_program(git_executable git)
set(epoch "")
if(git_executable)
  execute_process(
    COMMAND ${git_executable} -C ${CPACK_TAVLOK_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result
    ERROR_QUIET)
  if(NOT git_result EQUAL 0)
    set(epoch "")
  endif()
endif()

if(epoch MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
else()
  message(WARNING "No SOURCE_DATE_EPOCH and no git history: the package records the files' own times")
endif()
