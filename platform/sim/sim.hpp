// Control of the simulated PC, for tests only: the core never includes this header.
//
// A run starts from sim_reset(), sets up the command tail, files, keys and clock, arms any
// faults, then calls the code under test inside sim_run(); afterwards the test reads back the
// screen, standard output, the files and the fault counters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

// A fresh machine: blank 80x25 screen with the cursor at the top left, standard output on
// the console, empty command tail, empty disk and key queue, no faults, the clock at
// 1990-08-01 (a Wednesday) 12:00:00.00, positions before the start of a file refused.
void sim_reset();

// ---- Running code ------------------------------------------------------------------------

struct SimRun {
    bool terminated;     // the code ended through Terminate with Return Code
    uint8_t return_code; // valid when terminated
    std::string failure; // why the machine stopped the run, empty when it did not
};

// Calls `body` until it returns or terminates. Terminate closes the open handles and ends
// the run here; so does a read from an empty key queue, which is reported in `failure`.
SimRun sim_run(const std::function<void()>& body);

// ---- Command tail ------------------------------------------------------------------------

// The tail characters; the length byte is their count unless `length_byte` gives another.
void sim_set_command_tail(const std::string& chars, int length_byte = -1);

// ---- Standard output and screen ---------------------------------------------------------

constexpr int SIM_COLUMNS = 80;
constexpr int SIM_ROWS = 25;

// Redirected, Display String is captured instead of being written onto the screen.
void sim_redirect_stdout(bool redirected);
std::string sim_stdout();

// One row of the screen, without trailing blanks.
std::string sim_screen_line(int row);
// All rows down to the last one that is not blank, each ending in '\n'.
std::string sim_screen_text();
int sim_cursor_row();
int sim_cursor_column();

// ---- Disk --------------------------------------------------------------------------------

// Names fold case and take '\' or '/' between directories, as on DOS. Opening a name in a
// directory that does not exist (or through a file) fails with 03h, a directory with 05h.

// Creates or replaces a file, and any directories of its path that are missing.
void sim_put_file(const std::string& name, const std::string& bytes, bool read_only = false);
// Creates a directory and any that are missing above it.
void sim_make_directory(const std::string& name);
bool sim_file_exists(const std::string& name);
std::string sim_file(const std::string& name);
// Makes `link` another name of the file `existing` (a hard link): both open the one file,
// and its identity is the same under either. Returns false, creating nothing, when
// `existing` is missing or `link` names a file already.
bool sim_link_file(const std::string& existing, const std::string& link);
// A file's times as the simulated PC keeps them, the way DOS does: words[0] the time and
// words[1] the date, packed as 5700h gives them, the other words 0. sim_put_file and every
// write or cut through a handle set them to the clock's date and time; Set File Date and Time
// stores whatever words it is given, through any handle.
FileTimes sim_file_times(const std::string& name);
void sim_set_file_times(const std::string& name, const FileTimes& times);
// Whether a move before the start of a file is accepted (reads there yield no byte) or
// refused with 19h, as DOS versions differ.
void sim_accept_seek_before_start(bool accepted);
int sim_open_handles();

// ---- Fault injection ---------------------------------------------------------------------

enum SimOp {
    SIM_OPEN,
    SIM_READ,
    SIM_WRITE,
    SIM_MOVE,
    SIM_CLOSE,
    SIM_GET_TIMES,
    SIM_SET_TIMES,
    SIM_IDENTITY,
    SIM_OP_COUNT
};
enum SimFaultMode { SIM_ONCE, SIM_FROM_THEN_ON };

// The `nth` call of `op` from now on (1: the next one) fails with `code` and does nothing;
// with SIM_FROM_THEN_ON every later call fails too.
void sim_fail(SimOp op, unsigned nth, uint16_t code, SimFaultMode mode = SIM_ONCE);
// Calls `callback` just before the `nth` call of `op` from now on (1: the next one) does
// anything, once: to change the machine under the code at a chosen moment.
void sim_before_call(SimOp op, unsigned nth, std::function<void()> callback);
// The `nth` read from now on (1: the next one) moves at most `most` bytes, as a network or
// FUSE file system may answer before the end of a file.
void sim_short_read(unsigned nth, uint16_t most);
// Faults that struck since the reset.
unsigned sim_faults_hit();
// Calls of `op` since the reset.
unsigned sim_calls(SimOp op);

// ---- Keyboard ----------------------------------------------------------------------------

void sim_push_key(uint16_t key_word);
// Each byte as a key with that character code: "\r" is Enter, "\b" Backspace.
void sim_type(const std::string& keys);
size_t sim_keys_left();

// ---- Clock -------------------------------------------------------------------------------

struct SimClock {
    uint16_t year;
    uint8_t month, day, weekday;
    uint8_t hour, minute, second, hundredths;
};

void sim_set_clock(const SimClock& now);
// After `requests` more Get Date / Get Time requests, the clock reads `later`.
void sim_set_clock_after(unsigned requests, const SimClock& later);
