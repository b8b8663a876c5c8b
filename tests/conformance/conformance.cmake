# The conformance job, built for each backend and compared with expected.txt by conform.py.
# Other backends' builds take its sources from EOFTRIM_CONFORMANCE_SOURCES (top level).
set(CONFORMANCE_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(conformance_sim ${CONFORMANCE_DIR}/sim_driver.cpp
  ${CONFORMANCE_DIR}/conform.cpp ${CONFORMANCE_DIR}/start.cpp)
target_link_libraries(conformance_sim PRIVATE eoftrim_harness eoftrim_sim)

add_executable(conformance_posix ${CONFORMANCE_DIR}/conform.cpp ${CONFORMANCE_DIR}/start.cpp)
target_link_libraries(conformance_posix PRIVATE eoftrim_posix_main)

add_test(NAME conformance_sim
  COMMAND ${PYTHON3} ${CONFORMANCE_DIR}/conform.py sim --program $<TARGET_FILE:conformance_sim>)
add_test(NAME conformance_posix
  COMMAND ${PYTHON3} ${CONFORMANCE_DIR}/conform.py posix
    --program $<TARGET_FILE:conformance_posix>
    --workdir ${CMAKE_CURRENT_BINARY_DIR}/conformance-posix)
set_tests_properties(conformance_sim conformance_posix PROPERTIES TIMEOUT 120)
