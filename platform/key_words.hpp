#pragma once

#include <stdint.h>

// The key words (scan code high, character low) that a US PC keyboard's BIOS gives, for the
// backends that read keys as bytes from a terminal or a pipe.

inline constexpr uint16_t KEY_ENTER = 0x1C0D;
inline constexpr uint16_t KEY_BACKSPACE = 0x0E08;
inline constexpr uint16_t KEY_TAB = 0x0F09;
inline constexpr uint16_t KEY_ESCAPE = 0x011B;

// Scan codes of the printable ASCII characters 20h to 7Eh.
inline constexpr uint8_t PRINTABLE_SCAN[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29};

// The key word of one byte typed on a terminal.
inline uint16_t key_of_byte(uint8_t c) {
    switch (c) {
    case 0x0D:
        return KEY_ENTER;
    case 0x08:
    case 0x7F:
        return KEY_BACKSPACE;
    case 0x09:
        return KEY_TAB;
    case 0x1B:
        return KEY_ESCAPE;
    default:
        break;
    }
    if (c >= 0x20 && c <= 0x7E) {
        return static_cast<uint16_t>(PRINTABLE_SCAN[c - 0x20] << 8 | c);
    }
    if (c >= 0x01 && c <= 0x1A) { // Ctrl-A to Ctrl-Z: the letter's key
        return static_cast<uint16_t>(PRINTABLE_SCAN['a' + c - 1 - 0x20] << 8 | c);
    }
    return c;
}

// At the end of the input every key is Enter, so that line input ends instead of waiting
// forever.
inline constexpr uint16_t KEY_AT_END_OF_INPUT = KEY_ENTER;

// Keys read from a file or a pipe, where lines end in LF or CR LF.
struct PipedInput {
    bool last_was_cr;
};

// The key word of the next byte `c` of piped input, or of its end (`c` < 0): a line's LF or
// CR LF is one Enter. Returns false for the LF of a CR LF, which gives no key.
inline bool key_of_piped_byte(PipedInput* input, int c, uint16_t* key) {
    if (c < 0) {
        *key = KEY_AT_END_OF_INPUT;
        return true;
    }
    bool after_cr = input->last_was_cr;
    input->last_was_cr = c == 0x0D;
    if (c == 0x0A) {
        *key = KEY_ENTER;
        return !after_cr;
    }
    *key = key_of_byte(static_cast<uint8_t>(c));
    return true;
}
