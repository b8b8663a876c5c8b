// A test-only job routine: opens the named file for reading and writing, as eoftrim does, so
// that it holds the file's lock, says so, and keeps it until a key (or the end of its input).
// With a second word "1" it opens the file for writing only, as another program would, takes
// no lock, and says "opened".
#include "lib/console.hpp"
#include "lib/file.hpp"
#include "lib/keyboard.hpp"
#include "shell/command_tail.hpp"
#include "shell/harness.hpp"

static uint8_t hold_lock() {
    Status status = 0;
    if (arg_table.arg_count == 0) {
        return 0xFF;
    }
    bool write_only = arg_table.arg_count > 1 && arg_table.arg_words[1][0] == '1';
    FileHandle handle =
        file_open(arg_table.arg_words[0], write_only ? OPEN_WRITE : OPEN_READ_WRITE, &status);
    if (status != 0) {
        return static_cast<uint8_t>(status);
    }
    put_string(write_only ? "opened\r\n" : "locked\r\n");
    get_key();
    file_close(handle, &status);
    return static_cast<uint8_t>(status);
}

HARNESS_DEFINE_BANNER("lock holder");

void harness_start() { harness_run(hold_lock); }
