# Installation: the program with its man page and README (component "runtime"), the harness
# library with its headers and a CMake package for new job routines ("development"), an
# uninstall target, and the Debian package of the program (CPack).
include(CMakePackageConfigHelpers)

# ---- runtime -----------------------------------------------------------------------------

install(TARGETS eoftrim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# A gzipped copy of `source` in the build directory, made by the target `target`; Debian wants
# man pages and changelogs compressed (man reads them either way).
function(eoftrim_gzipped target source)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${name}
    COMMAND gzip -9nf ${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
endfunction()

# The man page names the README where this installation puts it. The prefix is known only at
# install time (`cmake --install --prefix`), so the page is made then, and installed after.
string(CONFIGURE [=[
  set(docdir "@CMAKE_INSTALL_DOCDIR@")
  if(NOT IS_ABSOLUTE "${docdir}")
    set(docdir "${CMAKE_INSTALL_PREFIX}/${docdir}")
  endif()
  file(READ "@PROJECT_SOURCE_DIR@/eoftrim.1" page)
  string(REPLACE "/usr/share/doc/eoftrim/" "${docdir}/" page "${page}")
  file(WRITE "@CMAKE_CURRENT_BINARY_DIR@/man-installed/eoftrim.1" "${page}")
  execute_process(COMMAND gzip -9nf eoftrim.1
    WORKING_DIRECTORY "@CMAKE_CURRENT_BINARY_DIR@/man-installed" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip of the man page failed: ${failed}")
  endif()
]=] EOFTRIM_MAKE_MAN_PAGE @ONLY)
install(CODE "${EOFTRIM_MAKE_MAN_PAGE}" COMPONENT runtime)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man-installed/eoftrim.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# The README as installed, where only the copyright lies beside it: its links to files of the
# source tree become plain text saying so, and the link to LICENSE goes to the copyright,
# which holds the licence. Made at install time, as the man page is, from the README of then.
string(CONFIGURE [=[
  file(READ "@PROJECT_SOURCE_DIR@/README.md" text)
  string(REGEX MATCHALL "!?\\[[^]\n]*\\]\\([^)\n]*\\)" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^!?\\[(.*)\\]\\((.*)\\)$" "\\1" label "${link}")
    string(REGEX REPLACE "^!?\\[(.*)\\]\\((.*)\\)$" "\\2" target "${link}")
    if(target MATCHES "^(#|[a-z]+:)")
      continue()
    elseif(target STREQUAL "LICENSE")
      set(plain "[copyright](copyright)")
    elseif(link MATCHES "^!")
      set(plain "(A figure, `${target}` in the source tree: ${label}.)")
    elseif(label STREQUAL target)
      set(plain "`${target}` in the source tree")
    else()
      set(plain "${label} (`${target}` in the source tree)")
    endif()
    string(REPLACE "${link}" "${plain}" text "${text}")
  endforeach()
  file(WRITE "@CMAKE_CURRENT_BINARY_DIR@/doc-installed/README.md" "${text}")
]=] EOFTRIM_MAKE_README @ONLY)
install(CODE "${EOFTRIM_MAKE_README}" COMPONENT runtime)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc-installed/README.md cmake/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# What only the Debian package carries: its changelog, and the overrides for the spelling
# that the messages keep on purpose.
eoftrim_gzipped(eoftrim_changelog cmake/debian/changelog)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES cmake/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME eoftrim COMPONENT debian EXCLUDE_FROM_ALL)

# eoftrim-each, installed and packaged with eoftrim.
install(TARGETS eoftrim-each RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
eoftrim_gzipped(eoftrim_each_man eoftrim-each.1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/eoftrim-each.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# ---- development -------------------------------------------------------------------------

install(DIRECTORY shell lib
  DESTINATION ${EOFTRIM_HEADER_DIR}
  COMPONENT development
  FILES_MATCHING PATTERN "*.hpp")
install(FILES platform/platform.hpp platform/dos_errors.hpp
  DESTINATION ${EOFTRIM_HEADER_DIR}/platform COMPONENT development)
install(FILES platform/sim/sim.hpp
  DESTINATION ${EOFTRIM_HEADER_DIR}/platform/sim COMPONENT development)

set(EOFTRIM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/eoftrim)
install(TARGETS ${EOFTRIM_PACKAGE_TARGETS}
  EXPORT eoftrimTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT eoftrimTargets
  NAMESPACE eoftrim::
  DESTINATION ${EOFTRIM_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(cmake/eoftrimConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/eoftrimConfig.cmake
  INSTALL_DESTINATION ${EOFTRIM_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/eoftrimConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/eoftrimConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/eoftrimConfigVersion.cmake
  DESTINATION ${EOFTRIM_CMAKE_DIR}
  COMPONENT development)

# ---- uninstall ---------------------------------------------------------------------------

# install_manifest.txt names the files, without DESTDIR. The DESTDIR in force and the
# directories that are the project's own are noted at install time, so that uninstall removes
# the files where they went and then those directories once empty, leaving shared ones alone.
string(CONFIGURE [=[
  set(eoftrim_own_dirs)
  foreach(dir "@EOFTRIM_HEADER_DIR@" "@EOFTRIM_CMAKE_DIR@" "@CMAKE_INSTALL_DOCDIR@")
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    list(APPEND eoftrim_own_dirs "${dir}")
  endforeach()
  file(WRITE "@CMAKE_CURRENT_BINARY_DIR@/install_record.cmake"
    "set(INSTALLED_DESTDIR [==[$ENV{DESTDIR}]==])\n"
    "set(INSTALLED_OWN_DIRS [==[${eoftrim_own_dirs}]==])\n")
]=] EOFTRIM_RECORD_INSTALL @ONLY)
install(CODE "${EOFTRIM_RECORD_INSTALL}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/eoftrim_uninstall.cmake [=[
# Removes the files of the last installation from this build directory, then the project's
# own directories that are left empty.
foreach(record install_manifest.txt install_record.cmake)
  if(NOT EXISTS "${BUILD_DIR}/${record}")
    message(STATUS "uninstall: nothing to remove (no installation recorded in ${BUILD_DIR})")
    return()
  endif()
endforeach()
include("${BUILD_DIR}/install_record.cmake")
file(STRINGS "${BUILD_DIR}/install_manifest.txt" files)
foreach(file ${files})
  set(file "${INSTALLED_DESTDIR}${file}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
foreach(top ${INSTALLED_OWN_DIRS})
  set(top "${INSTALLED_DESTDIR}${top}")
  if(NOT IS_DIRECTORY "${top}")
    continue()
  endif()
  file(GLOB_RECURSE dirs LIST_DIRECTORIES true "${top}/*")
  list(APPEND dirs "${top}")
  # Deepest first, so that a directory is empty by the time it is looked at.
  list(SORT dirs)
  list(REVERSE dirs)
  foreach(dir ${dirs})
    file(GLOB entries "${dir}/*")
    if(IS_DIRECTORY "${dir}" AND NOT entries)
      message(STATUS "Removing ${dir}/")
      file(REMOVE_RECURSE "${dir}")
    endif()
  endforeach()
endforeach()
file(REMOVE "${BUILD_DIR}/install_manifest.txt" "${BUILD_DIR}/install_record.cmake")
]=])
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -D BUILD_DIR=${CMAKE_CURRENT_BINARY_DIR}
          -P ${CMAKE_CURRENT_BINARY_DIR}/eoftrim_uninstall.cmake
  VERBATIM)

# ---- Debian package ----------------------------------------------------------------------

set(EOFTRIM_MAINTAINER "eoftrim maintainers <maintainers@users.noreply.c-seed-2de6d71e.example>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME eoftrim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${EOFTRIM_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove a trailing DOS end-of-file marker from a file")
set(CPACK_PACKAGE_DESCRIPTION
  "eoftrim removes a trailing end-of-file marker, the byte 1Ah (Ctrl-Z) that old
DOS editors and copy commands append, from the file named on its command line,
by making the file one byte shorter in place. Only the very last byte is ever
looked at and at most one byte is removed per run; the file's contents are not
otherwise touched (its modification time moves with a cut). eoftrim-each does
the same for many files in one process, with a check mode, the removal of every
trailing marker, dates kept and binary files spared.

It keeps the manners of the DOS tool it was designed as: a small test harness
prints a banner and an exit report around one job, reports the outcome with one
message, and ends with a DOS error code as its return code.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Only the program goes into the package; the library is for `make install`.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME eoftrim)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${EOFTRIM_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(APPEND CPACK_PACKAGE_DESCRIPTION "

eoftrim-each does the same for many files in one process, with one line of
outcome per file.")
include(CPack)
