// eoftrim's program: its credit in the banner, and its job.
#include "job/eof_marker.hpp"
#include "shell/harness.hpp"
#include "version.hpp"

HARNESS_DEFINE_BANNER("eoftrim " EOFTRIM_VERSION);

void harness_start() { harness_run(remove_eof_marker); }
