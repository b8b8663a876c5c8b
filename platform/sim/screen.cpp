// The 80x25 text page, and standard output on it or captured.
#include <cstring>

#include "platform/platform.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/sim.hpp"

using namespace simulated;

namespace simulated {

// Keeps the text page as a grid of characters with a cursor that teletype moves. Strings from
// dos_display_string go through teletype, or unprocessed into the captured text while output is
// redirected; bios_teletype_output reaches the screen in either case. Between calls the cursor
// stays inside the page: a full row wraps at once, and a line feed on the bottom row scrolls
// instead of moving down.
static void scroll_up() {
    memmove(machine.screen[0], machine.screen[1], sizeof machine.screen[0] * (SIM_ROWS - 1));
    memset(machine.screen[SIM_ROWS - 1], ' ', SIM_COLUMNS);
}

static void line_feed() {
    if (++machine.row == SIM_ROWS) {
        scroll_up();
        machine.row = SIM_ROWS - 1;
    }
}

void teletype(uint8_t c) {
    switch (c) {
    case 0x07:
        return;
    case 0x08:
        // Backspace moves the cursor without erasing and stops at column 0.
        if (machine.column > 0) {
            --machine.column;
        }
        return;
    case 0x0A:
        line_feed();
        return;
    case 0x0D:
        machine.column = 0;
        return;
    default:
        machine.screen[machine.row][machine.column] = static_cast<char>(c);
        if (++machine.column == SIM_COLUMNS) {
            machine.column = 0;
            line_feed();
        }
    }
}

void reset_screen() {
    memset(machine.screen, ' ', sizeof machine.screen);
    machine.row = machine.column = 0;
    machine.redirected = false;
    machine.captured.clear();
}

} // namespace simulated

void sim_redirect_stdout(bool redirected) { machine.redirected = redirected; }
std::string sim_stdout() { return machine.captured; }

std::string sim_screen_line(int row) {
    std::string line(machine.screen[row], SIM_COLUMNS);
    // For a blank row the search yields npos, and npos + 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

std::string sim_screen_text() {
    int last = SIM_ROWS - 1;
    while (last >= 0 && sim_screen_line(last).empty()) {
        --last;
    }
    std::string text;
    for (int row = 0; row <= last; ++row) {
        text += sim_screen_line(row) + "\n";
    }
    return text;
}

int sim_cursor_row() { return machine.row; }
int sim_cursor_column() { return machine.column; }

void dos_display_string(const char* text) {
    for (const char* p = text; *p != '$'; ++p) {
        if (machine.redirected) {
            machine.captured += *p;
        } else {
            teletype(static_cast<uint8_t>(*p));
        }
    }
}

void bios_teletype_output(uint8_t c) { teletype(c); }
