/*
 * Gathers output in one static line that out_flush writes out and empties, and reads hexadecimal
 * words.
 */
#include "tests/dos/programs/probe.hpp"

#include "platform/platform.hpp"

static char line[256];
static uint8_t used;

void out_char(char c) {
    // The last byte stays free for the '$'; characters beyond 255 are dropped.
    if (used < sizeof line - 1) {
        line[used++] = c;
    }
}

void out_hex(uint16_t value, uint8_t digits) {
    while (digits > 0) {
        --digits;
        uint8_t nibble = (value >> (4 * digits)) & 0x0F;
        out_char(static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10));
    }
}

void out_flush() {
    line[used] = '$';
    dos_display_string(line);
    used = 0;
}

uint16_t hex_value(const char* word) {
    uint16_t value = 0;
    for (; *word != '\0'; ++word) {
        // Lowers letters; digits already have bit 0x20 set.
        char c = static_cast<char>(*word | 0x20);
        value = static_cast<uint16_t>(value << 4 | (c <= '9' ? c - '0' : c - 'a' + 10));
    }
    return value;
}
