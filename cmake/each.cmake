# eoftrim-each: its per-file routine and command line (portable, as the core is; the unit tests run it on the
# simulated PC) and its POSIX front-end over the POSIX file services, errors and process
# set-up. Linked as eoftrim is (static by default; against musl once the build offers it).
set(EOFTRIM_EACH_SOURCES each/treat.cpp each/command.cpp each/identities.cpp)
add_library(eoftrim_each STATIC ${EOFTRIM_EACH_SOURCES})
target_link_libraries(eoftrim_each PUBLIC eoftrim_harness)
add_executable(eoftrim-each
  each/main.cpp
  platform/posix/files.cpp
  platform/posix/errors.cpp
  platform/posix/process.cpp)
target_link_libraries(eoftrim-each PRIVATE eoftrim_each)
eoftrim_headers(eoftrim-each)
eoftrim_link_musl(eoftrim-each)
target_include_directories(eoftrim-each PRIVATE ${EOFTRIM_GENERATED_DIR})
