/*
 * Hands the conformance run to the harness as its job routine.
 */
#include "shell/harness.hpp"
#include "tests/conformance/conform.hpp"

HARNESS_DEFINE_BANNER("conformance");

void harness_start() { harness_run(run_conformance); }
