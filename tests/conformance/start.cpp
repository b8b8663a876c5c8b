#include "shell/harness.hpp"
#include "tests/conformance/conform.hpp"

void harness_start() { harness_run(run_conformance); }
