# MS-DOS: build/dos/EOFTRIM.COM from the same core sources, compiled freestanding with g++ -m16
# (code for a 386 or later in real mode) and linked as a .COM image at offset 100h. Test-only
# DOS programs use the same toolchain (eoftrim_dos_program).
find_program(EOFTRIM_DOS_CXX NAMES g++)
find_program(EOFTRIM_DOS_OBJCOPY NAMES objcopy)
set(EOFTRIM_DOS_DIR ${CMAKE_BINARY_DIR}/dos)

# -march=i386: newer targets emit CMOV, on which DOSBox 0.74 hangs. -flto folds the library's
# thin wrappers into their callers; the linker then drops whatever the program never calls.
# The options of the last three lines make the images smaller with GCC 12: ESI and EDI free for
# every function (nothing outside the image calls into it), no expensive optimisations, one
# copy of a text that two sources hold as arrays of their own (EOFEACH.COM's "File not
# found"), no stack alignment beyond 4 bytes, which nothing here needs, and no hoisting of
# what a loop does not change nor of what two paths share (EOFEACH.COM, short of registers,
# then spills less). Tried and not paying: -fno-caller-saves, --param=max-inline-insns-auto=0,
# -Oz, -fno-tree-coalesce-vars and -fno-inline-functions-called-once. `make dos` gives the
# size.
set(EOFTRIM_DOS_FLAGS
  -std=c++17 -m16 -march=i386 -Os -flto -ffreestanding -nostdinc++ -fno-exceptions -fno-rtti
  -fno-pic -fno-asynchronous-unwind-tables -fomit-frame-pointer -mregparm=3 -malign-data=abi
  -ffunction-sections -fdata-sections -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}
  -I${EOFTRIM_GENERATED_DIR} -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -fcall-used-esi -fcall-used-edi
  -fno-expensive-optimizations -fmerge-all-constants -mpreferred-stack-boundary=2
  -fno-tree-loop-im -fno-code-hoisting -fno-tree-pre)
# OUTPUT_FORMAT(binary) in the script would defeat --gc-sections: link an ELF, then objcopy.
set(EOFTRIM_DOS_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/platform/dos/com.ld)
set(EOFTRIM_DOS_LINK_FLAGS
  -nostdlib -static -no-pie -Wl,-m,elf_i386 -Wl,-T,${EOFTRIM_DOS_LINKER_SCRIPT}
  -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
set(EOFTRIM_DOS_BACKEND_SOURCES
  platform/dos/main.cpp
  platform/dos/screen.cpp
  platform/dos/files.cpp
  platform/dos/keyboard.cpp
  platform/dos/clock.cpp)

file(GLOB EOFTRIM_DOS_HEADERS CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/shell/*.hpp ${PROJECT_SOURCE_DIR}/job/*.hpp ${PROJECT_SOURCE_DIR}/lib/*.hpp
  ${PROJECT_SOURCE_DIR}/platform/*.hpp ${PROJECT_SOURCE_DIR}/platform/dos/*.hpp
  ${PROJECT_SOURCE_DIR}/tests/conformance/*.hpp ${PROJECT_SOURCE_DIR}/tests/dos/programs/*.hpp)
list(APPEND EOFTRIM_DOS_HEADERS ${EOFTRIM_GENERATED_DIR}/version.hpp)

# A packed program is its image behind the stub of platform/dos/unpack.S, which unpacks it at
# run time (tools/dos/pack.py); the image itself stays in ${EOFTRIM_DOS_DIR}/unpacked.
find_program(EOFTRIM_DOS_PYTHON NAMES python3)
set(EOFTRIM_DOS_PACKER ${PROJECT_SOURCE_DIR}/tools/dos/pack.py)
# eoftrim_dos_flat(OUTPUT SOURCE ENTRY): an assembler source as a flat binary at 100h.
function(eoftrim_dos_flat output source entry)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EOFTRIM_DOS_DIR}
    COMMAND ${EOFTRIM_DOS_CXX} -m16 -c ${PROJECT_SOURCE_DIR}/${source} -o ${output}.o
    COMMAND ${EOFTRIM_DOS_CXX} -nostdlib -static -no-pie -Wl,-m,elf_i386 -Wl,-Ttext=0x100
      -Wl,-e,${entry} -Wl,--build-id=none -Wl,--no-warn-rwx-segments ${output}.o -o ${output}.elf
    COMMAND ${EOFTRIM_DOS_OBJCOPY} -O binary -j .text ${output}.elf ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    COMMENT "Assembling ${source}" VERBATIM)
endfunction()
set(EOFTRIM_DOS_STUB ${EOFTRIM_DOS_DIR}/unpack.bin)
eoftrim_dos_flat(${EOFTRIM_DOS_STUB} platform/dos/unpack.S unpack_start)
# One target builds the stub that every packed program uses: its rule in each program's target
# alone would run in several at once in a parallel build.
add_custom_target(dos_unpack_stub DEPENDS ${EOFTRIM_DOS_STUB})

# eoftrim_dos_program(NAME source...): ${EOFTRIM_DOS_DIR}/NAME.COM and its ELF NAME.elf
# (for nm), as target dos_NAME, with EOFTRIM_DOS_FLAGS_NAME besides the common options, and
# packed when EOFTRIM_DOS_PACK_NAME is set. Sources are relative to the project root.
function(eoftrim_dos_program name)
  set(sources "")
  foreach(source ${ARGN})
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${source})
  endforeach()
  set(elf ${EOFTRIM_DOS_DIR}/${name}.elf)
  set(com ${EOFTRIM_DOS_DIR}/${name}.COM)
  set(image ${com})
  set(pack "")
  set(packing "")
  set(unpacked "")
  if(EOFTRIM_DOS_PACK_${name})
    set(image ${EOFTRIM_DOS_DIR}/unpacked/${name}.COM)
    set(pack COMMAND ${EOFTRIM_DOS_PYTHON} ${EOFTRIM_DOS_PACKER} ${EOFTRIM_DOS_STUB} ${image} ${com})
    set(packing ${EOFTRIM_DOS_STUB} ${EOFTRIM_DOS_PACKER})
    set(unpacked ${image})
  endif()
  add_custom_command(OUTPUT ${com} ${elf} ${unpacked}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EOFTRIM_DOS_DIR}/unpacked
    COMMAND ${EOFTRIM_DOS_CXX} ${EOFTRIM_DOS_FLAGS} ${EOFTRIM_DOS_FLAGS_${name}} ${sources}
      ${EOFTRIM_DOS_LINK_FLAGS} -o ${elf}
    COMMAND ${EOFTRIM_DOS_OBJCOPY} -O binary ${elf} ${image}
    ${pack}
    DEPENDS ${sources} ${EOFTRIM_DOS_HEADERS} ${EOFTRIM_DOS_LINKER_SCRIPT}
      ${packing}
    COMMENT "Building DOS program ${name}.COM"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(dos_${name} ALL DEPENDS ${com})
  if(EOFTRIM_DOS_PACK_${name})
    add_dependencies(dos_${name} dos_unpack_stub)
  endif()
endfunction()

set(EOFTRIM_DOS_PACK_EOFTRIM ON)
eoftrim_dos_program(EOFTRIM
  ${EOFTRIM_HARNESS_SOURCES} ${EOFTRIM_JOB_SOURCES} ${EOFTRIM_DOS_BACKEND_SOURCES})
# The conformance job (tests/conformance) with the same backend, for its run in DOSBox.
eoftrim_dos_program(CONFORM
  ${EOFTRIM_HARNESS_SOURCES} ${EOFTRIM_CONFORMANCE_SOURCES} ${EOFTRIM_DOS_BACKEND_SOURCES})
# eoftrim-each's per-file routine behind a front-end of its own over the same backend. No
# forward propagation and registers renamed: 27 bytes fewer with GCC 12, where EOFTRIM.COM
# would grow (measured on the code as it stands; measure again after a change).
set(EOFTRIM_DOS_FLAGS_EOFEACH -fno-tree-forwprop -frename-registers)
set(EOFTRIM_DOS_PACK_EOFEACH ON)
eoftrim_dos_program(EOFEACH
  each/dos_main.cpp each/treat.cpp lib/file.cpp platform/dos/main.cpp platform/dos/files.cpp
  platform/dos/screen.cpp platform/dos/find.cpp)
