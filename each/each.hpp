// Shared between eoftrim-each's start-up and its screen.
#pragma once

#include <stddef.h>

// What Teletype Output wrote since the last call: sets *text and returns the byte count,
// then starts an empty line. A line is kept up to a fixed size; the job's messages fit.
size_t each_take_screen_line(const char** text);
