// The test harness: banner, command tail, one job routine, exit report.
#pragma once

#include <stdint.h>

// A job routine takes no arguments, reads its words from arg_table (complete before it is
// called), writes its own messages and returns an 8-bit exit status. It is called once.
using JobRoutine = uint8_t (*)();

// Three 34-column lines, each ending in CR LF, terminated by '$' for Display String. Each
// program defines it with HARNESS_DEFINE_BANNER and a credit of its own.
extern const char BANNER[];

// The banner's text around an 11-column credit, such as "greet 1.0  ".
#define HARNESS_BANNER_TEXT(credit)                                                                \
    "======= TOVAK Test Harness =======\r\n"                                                       \
    "Version 1.0   " credit "   Aug 90\r\n"                                                        \
    "----------------------------------\r\n"                                                       \
    "$"

// Defines BANNER, at file scope; a credit of another width does not compile.
#define HARNESS_DEFINE_BANNER(credit)                                                              \
    static_assert(sizeof(credit) == 11 + 1, "the banner's credit is 11 columns wide");             \
    const char BANNER[] = HARNESS_BANNER_TEXT(credit)

// CR LF, a rule of 34 '=', CR LF, "Exit code = ", terminated by '$'.
extern const char FOOTER[];

// The program's entry, which each program defines as harness_run of its job routine.
// Ends the process.
[[noreturn]] void harness_start();

// Banner, command tail, `job`, footer, exit code on the screen, then ends the process with
// the job's result as return code.
[[noreturn]] void harness_run(JobRoutine job);

// Two hexadecimal digits, high nibble first, straight to the screen.
void put_hex_byte(uint8_t value);
// The low four bits of `nibble` as one upper-case hexadecimal digit, straight to the screen.
void put_hex_digit(uint8_t nibble);
