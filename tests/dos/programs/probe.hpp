// Shared by the test-only DOS programs: memory outside the program's segment, a '$'-ended
// line for standard output, and hexadecimal words from the command line.
#pragma once

#include <stdint.h>

#include "platform/dos/dos.hpp"

// FS is free: the compiler's code uses DS, ES and SS only.
inline uint16_t far_peek(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("mov %w1, %%fs\n\tmovw %%fs:(%w2), %w0"
                 : "=r"(value)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

inline void far_poke(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("mov %w0, %%fs\n\tmovw %w2, %%fs:(%w1)"
                 :
                 : "r"(segment), "b"(offset), "r"(value)
                 : "memory");
}

// The text collected so far, written with Display String at out_flush.
void out_char(char c);
void out_hex(uint16_t value, uint8_t digits);
void out_flush();

// The value of a word of hexadecimal digits (upper or lower case).
uint16_t hex_value(const char* word);
