/*
 * Writes text and numbers to the screen one character at a time, each routine ending in put_char,
 * the one call into the BIOS.
 */
#include "lib/console.hpp"

#include "platform/platform.hpp"

void put_char(uint8_t c) { bios_teletype_output(c); }

void put_string(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        put_char(static_cast<uint8_t>(*p));
    }
}

void put_newline() {
    put_char(0x0D);
    put_char(0x0A);
}

void put_hex(uint16_t value, uint8_t digits) {
    for (uint8_t p = digits; p > 0; --p) {
        uint8_t position = p - 1;
        // Shifting stops at position 3, the top nibble of 16 bits: 1Ah with 4 digits gives 001A.
        uint8_t nibble = position < 4 ? (value >> (4 * position)) & 0x0F : 0;
        put_char(nibble < 10 ? '0' + nibble : 'A' + (nibble - 10));
    }
}

uint8_t put_decimal(uint16_t value) {
    uint8_t written = 0;
    uint16_t divisor = 10000;
    for (uint8_t position = 1; position <= 5; ++position) {
        uint16_t digit = value / divisor;
        // Zeros are skipped until a digit is out; the last position is exempt, so 0 prints as 0.
        if (digit != 0 || written != 0 || position == 5) {
            put_char('0' + digit);
            value -= digit * divisor;
            ++written;
        }
        divisor /= 10;
    }
    return written;
}
