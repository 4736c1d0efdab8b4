# CPack pre-build script: runs inside cpack after the files are staged and before each package
# is written. Gives every staged file and folder one time, so that the archives do not record
# when this particular build happened to make or copy them.
#
# The time is SOURCE_DATE_EPOCH when it is set, else the time of the source tree's last commit;
# it is also put into cpack's own environment, which its archive writer reads for the entries it
# makes itself. Without either, the files keep their own times and the package is not
# reproducible.

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  find_program(git_executable git)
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
endif()

if(NOT epoch MATCHES "^[0-9]+$")
  message(WARNING "No SOURCE_DATE_EPOCH and no git history: the package keeps the files' own times")
  return()
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
list(APPEND staged "${CPACK_TEMPORARY_DIRECTORY}")
execute_process(
  COMMAND touch -h -d "@${epoch}" ${staged}
  RESULT_VARIABLE touch_result)
if(NOT touch_result EQUAL 0)
  message(FATAL_ERROR "Could not set the time of the staged files")
endif()
