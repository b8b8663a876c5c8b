// Keyboard input for job routines, with echo through put_char.
#pragma once

#include <stdint.h>

// The size of get_number's own line buffer: at most 5 characters and the NUL.
constexpr uint8_t NUMBER_LINE_SIZE = 6;

// Waits for a key; returns scan code (high byte) and character code (low byte).
uint16_t get_key();

// Reads a line into `buffer` (which holds `limit` bytes) until CR, echoing what it stores and
// erasing on Backspace; at most `limit` - 1 characters are kept. Returns the count stored
// plus one for the NUL. With a `limit` of 0 nothing is stored or echoed and 0 is returned.
uint8_t get_line(char* buffer, uint8_t limit);

// Reads a line of at most 5 characters and returns its decimal value, each character
// counting as its code minus '0' (as a byte), in 16-bit arithmetic that wraps around.
uint16_t get_number();
