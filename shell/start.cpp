/*
 * Makes remove_eof_marker the job that this program's harness runs.
 */
#include "job/eof_marker.hpp"
#include "shell/harness.hpp"

void harness_start() { harness_run(remove_eof_marker); }
