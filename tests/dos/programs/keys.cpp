// KEYS L LIMIT KEYS... / KEYS N KEYS... / KEYS K KEYS...: puts the key words (four hexadecimal
// digits each, run together, as the command line keeps only ten words) into the BIOS keyboard
// buffer, then calls get_line with LIMIT, get_number, or get_key once per key, and writes on
// standard output what came back: "L", the result and the buffer's bytes up to it; "N" and the
// value; "K" and the key words.
#include "lib/keyboard.hpp"
#include "platform/platform.hpp"
#include "shell/command_tail.hpp"
#include "shell/harness.hpp"
#include "tests/dos/programs/probe.hpp"

// The ring in the BIOS data area, as offsets in segment 40h.
static const uint16_t BDA = 0x40;
static const uint16_t HEAD = 0x1A, TAIL = 0x1C, RING_START = 0x80, RING_END = 0x82;

static bool stuff(uint16_t key) {
    uint16_t tail = far_peek(BDA, TAIL);
    uint16_t next = tail + 2;
    if (next == far_peek(BDA, RING_END)) {
        next = far_peek(BDA, RING_START);
    }
    if (next == far_peek(BDA, HEAD)) {
        return false;
    }
    far_poke(BDA, tail, key);
    far_poke(BDA, TAIL, next);
    return true;
}

static char buffer[256];

void harness_start() {
    parse_command_tail();
    if (arg_table.arg_count < 1) {
        dos_terminate(1);
    }
    char mode = arg_table.arg_words[0][0];
    bool line = mode == 'L';
    uint8_t first = line ? 2 : 1;
    far_poke(BDA, HEAD, far_peek(BDA, TAIL));
    uint8_t stuffed = 0;
    for (uint8_t i = first; i < arg_table.arg_count; ++i) {
        for (const char* p = arg_table.arg_words[i]; *p != '\0'; p += 4) {
            char digits[5] = {p[0], p[1], p[2], p[3], '\0'};
            if (!stuff(hex_value(digits))) {
                dos_terminate(2);
            }
            ++stuffed;
        }
    }
    if (line) {
        uint8_t limit = static_cast<uint8_t>(hex_value(arg_table.arg_words[1]));
        uint8_t length = get_line(buffer, limit);
        out_char('L');
        out_char(' ');
        out_hex(length, 2);
        for (uint8_t i = 0; i < length; ++i) {
            out_char(' ');
            out_hex(static_cast<uint8_t>(buffer[i]), 2);
        }
    } else if (mode == 'K') {
        out_char('K');
        for (; stuffed > 0; --stuffed) {
            out_char(' ');
            out_hex(get_key(), 4);
        }
    } else {
        out_char('N');
        out_char(' ');
        out_hex(get_number(), 4);
    }
    out_flush();
    dos_terminate(0);
}
