// eoftrim's program: its credit in the banner, and its job.
#include "job/eof_marker.hpp"
#include "shell/harness.hpp"

HARNESS_DEFINE_BANNER("eoftrim 1.0");

void harness_start() { harness_run(remove_eof_marker); }
