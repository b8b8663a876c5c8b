// The test harness: banner, command tail, one job routine, exit report.
#pragma once

#include <stdint.h>

// A job routine takes no arguments, reads its words from arg_table (complete before it is
// called), writes its own messages and returns an 8-bit exit status. It is called once.
using JobRoutine = uint8_t (*)();

// Three 34-column lines, each ending in CR LF, terminated by '$' for Display String.
extern const char BANNER[];
// CR LF, a rule of 34 '=', CR LF, "Exit code = ", terminated by '$'.
extern const char FOOTER[];

// The program's entry: runs the marker-removal job. Ends the process.
[[noreturn]] void harness_start();

// Banner, command tail, `job`, footer, exit code on the screen, then ends the process with
// the job's result as return code.
[[noreturn]] void harness_run(JobRoutine job);

// Two hexadecimal digits, high nibble first, straight to the screen.
void put_hex_byte(uint8_t value);
// The low four bits of `nibble` as one upper-case hexadecimal digit, straight to the screen.
void put_hex_digit(uint8_t nibble);
