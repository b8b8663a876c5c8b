# eoftrim.exe and eoftrim-each.exe for Windows: the same core sources with the Win32 backend, cross-compiled with
# mingw-w64 in a build of its own (build/windows), and its tests under wine. Not part of a
# sanitizer build: the Windows programs and their tests do not depend on it.
if(EOFTRIM_SANITIZE)
  return()
endif()

find_program(EOFTRIM_MINGW_CXX x86_64-w64-mingw32-g++)
find_program(EOFTRIM_WINE wine)

if(EOFTRIM_MINGW_CXX)
  include(ExternalProject)
  string(REPLACE ";" "|" windows_harness_sources "${EOFTRIM_HARNESS_SOURCES}")
  string(REPLACE ";" "|" windows_job_sources "${EOFTRIM_JOB_SOURCES}")
  string(REPLACE ";" "|" windows_conformance_sources "${EOFTRIM_CONFORMANCE_SOURCES}")
  string(REPLACE ";" "|" windows_each_sources "${EOFTRIM_EACH_SOURCES}")
  set(EOFTRIM_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
  ExternalProject_Add(windows
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/platform/win32
    BINARY_DIR ${EOFTRIM_WINDOWS_DIR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DEOFTRIM_ROOT=${PROJECT_SOURCE_DIR}
      -DEOFTRIM_GENERATED_DIR=${EOFTRIM_GENERATED_DIR}
      -DEOFTRIM_HARNESS_SOURCES=${windows_harness_sources}
      -DEOFTRIM_JOB_SOURCES=${windows_job_sources}
      -DEOFTRIM_CONFORMANCE_SOURCES=${windows_conformance_sources}
      -DEOFTRIM_EACH_SOURCES=${windows_each_sources}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${EOFTRIM_WINDOWS_DIR}/eoftrim.exe ${EOFTRIM_WINDOWS_DIR}/eoftrim-each.exe)
endif()

if(NOT EOFTRIM_TESTS)
  return()
endif()

# The GetLastError table and the name conversions, on this host: they need no Windows headers.
find_package(GTest)
if(GTest_FOUND)
  include(GoogleTest)
  add_executable(windows_error_tests tests/windows/errors_test.cpp platform/win32/errors.cpp
    tests/windows/text_test.cpp platform/win32/text.cpp)
  target_include_directories(windows_error_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(windows_error_tests PRIVATE GTest::gtest_main)
  gtest_discover_tests(windows_error_tests TEST_PREFIX windows_ DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES)
endif()

if(EOFTRIM_MINGW_CXX AND EOFTRIM_WINE)
  find_program(PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  add_test(NAME windows_wine
    COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider
      --basetemp=${CMAKE_BINARY_DIR}/tests/pytest-windows ${PROJECT_SOURCE_DIR}/tests/windows)
  # The backend conformance table, under wine in a prefix of its own.
  add_test(NAME conformance_windows
    COMMAND ${PYTHON3} ${PROJECT_SOURCE_DIR}/tests/windows/conformance.py)
  set_tests_properties(windows_wine conformance_windows PROPERTIES
    ENVIRONMENT "EOFTRIM_WINDOWS_DIR=${EOFTRIM_WINDOWS_DIR};EOFTRIM_VERSION=${EOFTRIM_VERSION}")
  set_tests_properties(windows_wine PROPERTIES TIMEOUT 600)
  set_tests_properties(conformance_windows PROPERTIES TIMEOUT 120)
else()
  message(WARNING "mingw-w64 or wine missing (Debian: g++-mingw-w64-x86-64, wine): "
    "the Windows tests cannot run")
  add_test(NAME windows_needs_mingw_and_wine COMMAND ${CMAKE_COMMAND} -E false)
endif()
