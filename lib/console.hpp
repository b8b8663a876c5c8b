// Console output for job routines: everything goes to the screen through BIOS Teletype
// Output and is never redirected.
#pragma once

#include <stdint.h>

// One character at the cursor; control characters act as the BIOS defines them.
void put_char(uint8_t c);

// The bytes of `text` up to, not including, its NUL.
void put_string(const char* text);

// CR LF.
void put_newline();

// The lowest `digits` hexadecimal digits of `value`, upper case, leading zeros included.
// Positions beyond the four a 16-bit value has are written as 0.
void put_hex(uint16_t value, uint8_t digits);

// `value` in decimal without leading zeros; returns the count of digits written (1 to 5).
uint8_t put_decimal(uint16_t value);
