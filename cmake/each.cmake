# eoftrim-each: the job over many files in one process. Its own start-up and a screen that
# collects the job's message; the POSIX file services, errors and process set-up as eoftrim
# has them. Linked as eoftrim is (cmake/musl.cmake).
add_executable(eoftrim-each
  each/main.cpp
  each/screen.cpp
  platform/posix/files.cpp
  platform/posix/errors.cpp
  platform/posix/process.cpp)
target_link_libraries(eoftrim-each PRIVATE eoftrim_job eoftrim_harness)
eoftrim_headers(eoftrim-each)
eoftrim_link_musl(eoftrim-each)
