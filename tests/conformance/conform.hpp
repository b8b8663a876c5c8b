// The conformance job: the platform operations run through a fixed list of situations, one
// line per row on standard output, for a driver to compare with expected.txt.
#pragma once

#include <stdint.h>

// Expects the fixtures that expected.txt lists in the current directory. Returns 0.
uint8_t run_conformance();
