// SCRDUMP FILE: writes the text page (B800:0000, 80x25 character and attribute bytes) to
// FILE, then the cursor's column and row on page 0.
#include "platform/platform.hpp"
#include "shell/command_tail.hpp"
#include "shell/harness.hpp"
#include "tests/dos/programs/probe.hpp"

static const uint16_t PAGE_SIZE = 80 * 25 * 2;
static uint8_t page[PAGE_SIZE + 2];

void harness_start() {
    parse_command_tail();
    uint16_t cursor = far_peek(0x40, 0x50); // column, then row
    for (uint16_t i = 0; i < PAGE_SIZE; i += 2) {
        uint16_t cell = far_peek(0xB800, i);
        page[i] = static_cast<uint8_t>(cell);
        page[i + 1] = static_cast<uint8_t>(cell >> 8);
    }
    page[PAGE_SIZE] = static_cast<uint8_t>(cursor);
    page[PAGE_SIZE + 1] = static_cast<uint8_t>(cursor >> 8);

    uint8_t code = 1;
    if (arg_table.arg_count == 1) {
        Registers create = {0x3C00, 0, 0, dos_offset(arg_table.arg_words[0]), false};
        dos_int21(create);
        if (!create.carry) {
            bool carry = false;
            uint16_t written = dos_write_file(create.ax, page, sizeof page, &carry);
            code = carry || written != sizeof page ? 1 : 0;
            dos_close_file(create.ax, &carry);
        }
    }
    dos_terminate(code);
}
