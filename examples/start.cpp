/*
 * Runs greet as the harness's job, under its own banner.
 */
#include "greet.hpp"
#include "shell/harness.hpp"

HARNESS_DEFINE_BANNER("greet 1.0  ");

void harness_start() { harness_run(greet); }
