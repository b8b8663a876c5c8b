# How the POSIX programs are linked. A run is almost all process start-up, and glibc's static
# start-up (CPU feature probing, IRELATIVE relocations, tunables, system calls of its own)
# costs more than the job; musl's costs next to nothing. So the static build links against musl
# when it is installed (Debian: musl-tools), and falls back to a static glibc build, saying so,
# when not.
#
# EOFTRIM_MUSL: AUTO (musl when found), ON (musl or a configure error), OFF (glibc).
# EOFTRIM_USE_MUSL tells the rest of the build what was chosen.

set(EOFTRIM_MUSL AUTO CACHE STRING "Link the static programs against musl: AUTO, ON or OFF")
set_property(CACHE EOFTRIM_MUSL PROPERTY STRINGS AUTO ON OFF)

string(REPLACE "-gnu" "-musl" eoftrim_musl_triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
find_path(EOFTRIM_MUSL_INCLUDE_DIR unistd.h
  PATHS /usr/include/${eoftrim_musl_triplet} /usr/lib/musl/include NO_DEFAULT_PATH)
find_path(EOFTRIM_MUSL_LIB_DIR NAMES libc.a crt1.o
  PATHS /usr/lib/${eoftrim_musl_triplet} /usr/lib/musl/lib NO_DEFAULT_PATH)

set(EOFTRIM_USE_MUSL OFF)
if(EOFTRIM_STATIC AND NOT EOFTRIM_MUSL STREQUAL "OFF")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(eoftrim_musl_missing "the musl link needs g++, not ${CMAKE_CXX_COMPILER_ID}")
  elseif(NOT EOFTRIM_MUSL_INCLUDE_DIR OR NOT EOFTRIM_MUSL_LIB_DIR)
    set(eoftrim_musl_missing "musl is not installed (Debian: musl-tools)")
  else()
    set(EOFTRIM_USE_MUSL ON)
  endif()
  if(NOT EOFTRIM_USE_MUSL)
    if(EOFTRIM_MUSL STREQUAL "ON")
      message(FATAL_ERROR "EOFTRIM_MUSL=ON, but ${eoftrim_musl_missing}")
    endif()
    message(NOTICE "eoftrim: ${eoftrim_musl_missing}: linking statically against glibc instead")
  endif()
endif()

if(EOFTRIM_USE_MUSL)
  foreach(name include crtbeginT.o crtend.o)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
      OUTPUT_VARIABLE eoftrim_gcc_${name} OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
    OUTPUT_VARIABLE eoftrim_gcc_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  # musl's headers first, then only the compiler's own (stddef.h, stdarg.h, ...): libstdc++'s
  # wrappers expect glibc and are left out, as is everything else of the C++ runtime, which the
  # core does not use (no exceptions, no RTTI, no heap).
  # Nothing unwinds, so there are no unwind tables; with a section per function the linker
  # drops what no one calls. A run maps every page of the program, and these two bring its
  # peak memory down by two pages of the ten. The source folder is mapped out of the objects,
  # so that a release built anywhere is the same.
  set(EOFTRIM_MUSL_COMPILE_OPTIONS -nostdinc "SHELL:-isystem ${EOFTRIM_MUSL_INCLUDE_DIR}"
    "SHELL:-isystem ${eoftrim_gcc_include}" -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
  # The start files before the objects, musl's C library and libgcc after them, then the end
  # files; -nostdlib keeps the driver from adding glibc's or libstdc++.
  # The kernel maps each loadable segment at exec, and a run touches every page of them: the
  # headers, code and constants share one read-only executable segment, and without RELRO
  # (which nothing applies in a static musl program) the writable data fits in one page;
  # musl-text.ld packs the code into fewer pages.
  set(EOFTRIM_MUSL_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/musl-text.ld)
  set(EOFTRIM_MUSL_START -static -nostdlib -Wl,--gc-sections -Wl,-z,noseparate-code
    -Wl,-z,norelro -Wl,-T,${EOFTRIM_MUSL_TEXT_SCRIPT} ${EOFTRIM_MUSL_LIB_DIR}/crt1.o
    ${EOFTRIM_MUSL_LIB_DIR}/crti.o ${eoftrim_gcc_crtbeginT.o})
  set(EOFTRIM_MUSL_END ${EOFTRIM_MUSL_LIB_DIR}/libc.a ${eoftrim_gcc_libgcc}
    ${eoftrim_gcc_crtend.o} ${EOFTRIM_MUSL_LIB_DIR}/crtn.o)
  # Code that runs only once something has failed, compiled for size in the musl programs:
  # every page of code is mapped at the first fault, and these keep the program within its
  # four pages.
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/platform/posix/errors.cpp APPEND PROPERTY
    COMPILE_OPTIONS $<$<BOOL:$<TARGET_PROPERTY:EOFTRIM_MUSL_TWIN>>:-Os>)
endif()

# The musl twin of one of the project's static libraries: the same sources and include
# directories, compiled against musl's headers. Its own dependencies are linked by the program.
function(eoftrim_musl_twin library out_twin)
  set(twin ${library}_musl)
  if(NOT TARGET ${twin})
    get_target_property(sources ${library} SOURCES)
    get_target_property(source_dir ${library} SOURCE_DIR)
    list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/]")
    add_library(${twin} STATIC EXCLUDE_FROM_ALL ${sources})
    target_include_directories(${twin} PRIVATE
      $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_options(${twin} PRIVATE ${EOFTRIM_MUSL_COMPILE_OPTIONS})
    set_property(TARGET ${twin} PROPERTY EOFTRIM_MUSL_TWIN ON)
  endif()
  set(${out_twin} ${twin} PARENT_SCOPE)
endfunction()

# The project's libraries that `target` links, directly or through one another, each before
# the ones it needs. Aliases (eoftrim::harness) count as their library.
function(eoftrim_linked_libraries target out_list)
  set(order)
  get_target_property(direct ${target} LINK_LIBRARIES)
  if(NOT direct)
    set(direct)
  endif()
  foreach(item ${direct})
    if(NOT TARGET ${item})
      message(FATAL_ERROR "eoftrim_link_musl(${target}): ${item} is not a target of this project")
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    eoftrim_linked_libraries(${item} below)
    list(REMOVE_ITEM order ${item} ${below})
    list(APPEND order ${item} ${below})
  endforeach()
  set(${out_list} ${order} PARENT_SCOPE)
endfunction()

# eoftrim_link_musl(target): links the POSIX program `target` as build/eoftrim is linked.
# With musl, its sources and those of the project libraries it links are compiled against
# musl's headers (the libraries through twins named LIBRARY_musl) and it is linked statically
# against musl alone; otherwise it is linked statically against glibc when EOFTRIM_STATIC is
# on, and dynamically when not. Call it after the target's target_link_libraries.
function(eoftrim_link_musl target)
  if(NOT EOFTRIM_USE_MUSL)
    if(EOFTRIM_STATIC)
      target_link_options(${target} PRIVATE -static)
    endif()
    return()
  endif()
  eoftrim_linked_libraries(${target} libraries)
  set(twins)
  foreach(library ${libraries})
    eoftrim_musl_twin(${library} twin)
    list(APPEND twins ${twin})
  endforeach()
  # The include directories the libraries gave, kept; the libraries themselves replaced.
  foreach(library ${libraries})
    target_include_directories(${target} PRIVATE
      $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  set_property(TARGET ${target} PROPERTY LINK_LIBRARIES ${twins} ${EOFTRIM_MUSL_END})
  target_compile_options(${target} PRIVATE ${EOFTRIM_MUSL_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${EOFTRIM_MUSL_START})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${EOFTRIM_MUSL_TEXT_SCRIPT})
endfunction()
