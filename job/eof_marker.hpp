// The job: cuts a trailing end-of-file marker off the file named by the first word.
#pragma once

#include <stdint.h>

constexpr uint8_t EOF_MARKER = 0x1A;

// Writes one message and returns 0 or the DOS error code of the step that failed.
uint8_t remove_eof_marker();
