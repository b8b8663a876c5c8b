# The conformance job, built for each backend and compared with expected.txt by conform.py.
# Other backends' builds take its sources from EOFTRIM_CONFORMANCE_SOURCES (top level).
set(CONFORMANCE_DIR ${CMAKE_CURRENT_LIST_DIR})
list(TRANSFORM EOFTRIM_CONFORMANCE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/
  OUTPUT_VARIABLE conformance_sources)

add_executable(conformance_sim ${CONFORMANCE_DIR}/sim_driver.cpp ${conformance_sources})
target_link_libraries(conformance_sim PRIVATE eoftrim_harness eoftrim_sim)

add_executable(conformance_posix ${conformance_sources})
target_link_libraries(conformance_posix PRIVATE eoftrim_posix_main)

add_test(NAME conformance_sim
  COMMAND ${PYTHON3} ${CONFORMANCE_DIR}/conform.py sim --program $<TARGET_FILE:conformance_sim>)
# Again accepting a position before the start, as DOS does: the rows every real platform
# but DOS answers otherwise are then checked against their DOS answer too.
add_test(NAME conformance_sim_dos
  COMMAND ${PYTHON3} ${CONFORMANCE_DIR}/conform.py sim --platform sim_dos
    --program $<TARGET_FILE:conformance_sim>)
# In a fresh directory under the build, as an unprivileged user when run as root.
add_test(NAME conformance_posix
  COMMAND ${PYTHON3} ${CONFORMANCE_DIR}/conform.py posix
    --program $<TARGET_FILE:conformance_posix>
    --workdir ${CMAKE_CURRENT_BINARY_DIR}/conformance-posix)
set_tests_properties(conformance_sim conformance_sim_dos conformance_posix PROPERTIES TIMEOUT 120)

# The comparer reports each kind of wrong answer.
add_test(NAME conformance_comparer
  COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider ${CONFORMANCE_DIR}/test_comparer.py)
set_tests_properties(conformance_comparer PROPERTIES
  ENVIRONMENT "CONFORMANCE_SIM=$<TARGET_FILE:conformance_sim>" TIMEOUT 120)
