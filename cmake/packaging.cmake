# Installation and packages: `cmake --install` and `cpack` (a .deb and a .tar.gz).
#
# Installed: every shipped program in bin/ (tavlok, tavlok-check, tavlok-batch), tavlok-batch's
# decoding module in its private folder (LIBDIR/tavlok/, src/CMakeLists.txt) where the build has
# it, every program's manual page
# docs/NAME.1 as share/man/man1/NAME.1.gz, share/doc/tavlok/{README.md,LICENSE}, the guides and
# notes of docs/ with the pictures they show in share/doc/tavlok/docs/ (where the README's links
# find them), and the Debian files share/doc/tavlok/{copyright,changelog.gz} (from packaging/).
# Packages are reproducible: with SOURCE_DATE_EPOCH set, or a git checkout to take it from, two
# builds of the same commit in different build folders give byte-identical packages
# (tools/check-reproducible.sh checks it).

include(GNUInstallDirs)

# Directories made by an install get 0755 whatever the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Every shipped program (tavlok_program, cmake/programs.cmake), with its manual page below.
get_property(tavlok_shipped GLOBAL PROPERTY TAVLOK_SHIPPED)
install(TARGETS ${tavlok_shipped} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/batch.md docs/tavlok.md docs/building.md docs/layout.md docs/record.md
  docs/benchmarks.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES docs/images/photo.png docs/images/logo.png docs/images/result.png
  docs/images/benchmarks.png docs/images/batch-benchmarks.png
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/images)
# tavlok-batch's decoding module, where the build has one (src/CMakeLists.txt): in its private
# folder, the path compiled into tavlok-batch; a loadable module, not executable.
if(TARGET tavlok-batch-decode)
  install(TARGETS tavlok-batch-decode LIBRARY DESTINATION ${TAVLOK_DECODE_MODULE_LIBDIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# The manual pages, compressed at build time into the build tree. gzip -n stores neither the
# name nor the time of the input, so each .gz depends on its page's text alone.
if(UNIX)
  find_program(TAVLOK_GZIP gzip REQUIRED)
  set(man_pages "")
  foreach(page IN LISTS tavlok_shipped)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/docs/${page}.1)
      continue()
    endif()
    set(man_page ${PROJECT_BINARY_DIR}/man/${page}.1)
    add_custom_command(
      OUTPUT ${man_page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/${page}.1 ${man_page}
      COMMAND ${TAVLOK_GZIP} -9nf ${man_page}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}.1
      COMMENT "Compressing the manual page of ${page}"
      VERBATIM)
    list(APPEND man_pages ${man_page}.gz)
  endforeach()
  add_custom_target(tavlok_man ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian changelog, compressed as the manual page is, and the machine-readable copyright file.
# The changelog's latest entry must name this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY
  CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
if(NOT changelog_top MATCHES "^tavlok \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR
    "packaging/changelog begins with \"${changelog_top}\", not version ${PROJECT_VERSION}")
endif()
if(UNIX)
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
  add_custom_command(
    OUTPUT ${changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog}
    COMMAND ${TAVLOK_GZIP} -9nf ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(tavlok_changelog ALL DEPENDS ${changelog}.gz)
  install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Stripped programs (cpack strips what it packs) still carry the compiler's .comment notes, which
# Debian's own packaging removes too; so do we, from every program installed in bin/ and from the
# decoding module.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_OBJCOPY)
  install(CODE "set(tavlok_objcopy \"${CMAKE_OBJCOPY}\")")
  install(CODE "set(tavlok_module_dir \"${TAVLOK_DECODE_MODULE_LIBDIR}\")")
  install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
      file(GLOB programs "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/*"
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${tavlok_module_dir}/*.so")
      foreach(program IN LISTS programs)
        execute_process(COMMAND ${tavlok_objcopy} --remove-section=.comment ${program}
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()
  ]])
endif()

# CPack ---------------------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME tavlok)
set(CPACK_PACKAGE_VENDOR "the tavlok developers")
# A contact of the project, not of a person: the package's Maintainer field.
set(CPACK_PACKAGE_CONTACT "tavlok developers <tavlok-developers@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "overlays one 24-bit BMP picture onto another")
set(CPACK_PACKAGE_DESCRIPTION [[
tavlok lays a secondary 24-bit BMP image over the bottom-left corner of a
main one with a transparent blend, under which black leaves the main picture
as it is and bright parts push it toward white, and writes the result as a
new BMP file. Its messages are in Czech.
.
tavlok-check, its English companion, says what tavlok will do with a file,
why, and the command that converts it into one tavlok overlays.
.
tavlok-batch lays one logo over many photos as tavlok would, in one process
on several threads, and never leaves a partial result under a result's name.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# No source package: it would pack the build folders of a source tree too.
set(CPACK_SOURCE_GENERATOR "")

if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB TGZ)
else()
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# tavlok-check's fix lines name ImageMagick's convert first and netpbm's bmptopnm and ppmtobmp
# second: worth having beside it, not needed to run either program.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "imagemagick, netpbm")

# Every entry of both packages gets the time SOURCE_DATE_EPOCH names, taken from the last commit
# when the variable is unset (see cmake/source-date-epoch.cmake).
set(CPACK_TAVLOK_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/source-date-epoch.cmake)

include(CPack)
