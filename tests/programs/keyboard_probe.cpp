// A job routine for testing the keyboard on a real terminal: reads a line, a number and one
// key, and reports each on the screen.
#include "lib/console.hpp"
#include "lib/keyboard.hpp"
#include "shell/command_tail.hpp"
#include "shell/harness.hpp"

static void report_key() {
    put_string("Key? ");
    uint16_t key = get_key();
    put_string("\r\nkey=");
    put_hex(key, 4);
    put_newline();
}

// With the word "key", only one key is read.
static uint8_t probe_job() {
    if (arg_table.arg_count > 0 && arg_table.arg_words[0][0] == 'k') {
        report_key();
        return 0;
    }
    char line[16];
    put_string("Line? ");
    uint8_t length = get_line(line, sizeof line);
    put_string("\r\nline=[");
    put_string(line);
    put_string("] length=");
    put_decimal(length);
    put_string("\r\nNumber? ");
    uint16_t number = get_number();
    put_string("\r\nnumber=");
    put_decimal(number);
    put_string("\r\n");
    report_key();
    return 0;
}

HARNESS_DEFINE_BANNER("probe      ");

void harness_start() { harness_run(probe_job); }
