#include "greet.hpp"
#include "shell/harness.hpp"

void harness_start() { harness_run(greet); }
