# Installation: the program with its man page and README (component "runtime"), the harness
# library with its headers and a CMake package for new job routines ("development"), an
# uninstall target, and the Debian package of the program (CPack).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The POSIX entry point as a library, for a program around another job routine: that program
# defines harness_start (calling harness_run with its routine) and links this.
add_library(eoftrim_posix_main STATIC platform/posix/main.cpp)
target_link_libraries(eoftrim_posix_main PUBLIC eoftrim_harness eoftrim_posix)

# The same names inside this tree as after find_package(eoftrim).
set(EOFTRIM_PACKAGE_TARGETS eoftrim_harness eoftrim_posix eoftrim_posix_main eoftrim_sim)
set(EOFTRIM_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/eoftrim)
foreach(target ${EOFTRIM_PACKAGE_TARGETS})
  string(REPLACE "eoftrim_" "" export_name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  add_library(eoftrim::${export_name} ALIAS ${target})
  # Headers are included as "shell/harness.hpp", "lib/console.hpp", ... in both places.
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${EOFTRIM_HEADER_DIR}>)
endforeach()
target_compile_features(eoftrim_harness INTERFACE cxx_std_17)

# ---- runtime -----------------------------------------------------------------------------

install(TARGETS eoftrim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Man pages are installed compressed, as Debian requires; man reads them either way.
set(EOFTRIM_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/eoftrim.1.gz)
add_custom_command(OUTPUT ${EOFTRIM_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/eoftrim.1 eoftrim.1
  COMMAND gzip -9nf eoftrim.1
  DEPENDS ${PROJECT_SOURCE_DIR}/eoftrim.1
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)
add_custom_target(eoftrim_man ALL DEPENDS ${EOFTRIM_MAN_PAGE})
install(FILES ${EOFTRIM_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

install(FILES README.md cmake/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# What only the Debian package carries: its changelog, and the overrides for the spelling
# that the messages keep on purpose.
set(EOFTRIM_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${EOFTRIM_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/debian/changelog changelog
  COMMAND gzip -9nf changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)
add_custom_target(eoftrim_changelog ALL DEPENDS ${EOFTRIM_CHANGELOG})
install(FILES ${EOFTRIM_CHANGELOG}
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES cmake/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME eoftrim COMPONENT debian EXCLUDE_FROM_ALL)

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
    message(FATAL_ERROR "uninstall: ${BUILD_DIR}/${record} not found: nothing to uninstall")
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
looked at, at most one byte is removed per run, and nothing else about the file
changes.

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
include(CPack)
