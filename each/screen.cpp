// The screen of eoftrim-each: Teletype Output collects the job's message, which the
// front-end then writes as one line of its report. Nothing reaches the terminal.
#include "each/each.hpp"
#include "platform/platform.hpp"

static char line[128];
static size_t line_used = 0;

void bios_teletype_output(uint8_t c) {
    if (line_used < sizeof line) {
        line[line_used++] = static_cast<char>(c);
    }
}

size_t each_take_screen_line(const char** text) {
    *text = line;
    size_t used = line_used;
    line_used = 0;
    return used;
}
