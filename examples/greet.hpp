// A job routine that asks for a name and greets it with the date and time.
#pragma once

#include <stdint.h>

// The first command-line word, if any, replaces "Hello". Returns 0, or 1 when no name was
// typed.
uint8_t greet();
