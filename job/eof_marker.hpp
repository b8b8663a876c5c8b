// The job: cuts a trailing end-of-file marker off the file named by the first word.
#pragma once

#include <stdint.h>

constexpr uint8_t EOF_MARKER = 0x1A;

// The messages of the outcomes after which the job has no file open: a front-end that runs
// the job many times in one process closes the file after every other outcome.
inline constexpr char MESSAGE_FILE_NOT_FOUND[] = "File not found\r\n";
inline constexpr char MESSAGE_REMOVED[] = "EOF removed sucessfully\r\n";

// Writes one message and returns 0 or the DOS error code of the step that failed.
uint8_t remove_eof_marker();
