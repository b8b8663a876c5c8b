/*
 * Builds line and number input on single key reads: get_number parses what get_line stored, and
 * get_line takes its characters from get_key.
 */
#include "lib/keyboard.hpp"

#include "lib/console.hpp"
#include "platform/platform.hpp"

static const uint8_t CR = 0x0D;
static const uint8_t BS = 0x08;

uint16_t get_key() { return bios_read_keyboard(); }

uint8_t get_line(char* buffer, uint8_t limit) {
    uint8_t count = 0;
    for (;;) {
        uint8_t c = static_cast<uint8_t>(get_key());
        if (c == CR) {
            break;
        }
        if (c == BS) {
            if (count > 0) {
                --count;
                // Backspace only moves the cursor, so a blank wipes the character and a second one
                // steps back.
                put_char(BS);
                put_char(' ');
                put_char(BS);
            }
            continue;
        }
        // Without room for the NUL, a limit of 0 keeps nothing at all.
        if (limit == 0 || count == limit - 1) {
            continue;
        }
        put_char(c);
        buffer[count++] = static_cast<char>(c);
    }
    if (limit == 0) {
        return 0;
    }
    buffer[count] = '\0';
    return count + 1;
}

uint16_t get_number() {
    char line[NUMBER_LINE_SIZE];
    uint8_t length = get_line(line, NUMBER_LINE_SIZE);
    uint16_t value = 0;
    // The length includes the NUL, hence i + 1. "42" has length 3 and gives 4, then 42; an empty
    // line gives 0; "99999" wraps to 34463.
    for (uint8_t i = 0; i + 1 < length; ++i) {
        uint8_t digit = static_cast<uint8_t>(line[i] - '0');
        value = static_cast<uint16_t>(value * 10u + digit);
    }
    return value;
}
