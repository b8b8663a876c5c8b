// Shared inside the simulated PC only: the one machine that every part of it works on.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim.hpp"

// Apart from the names of the test-facing interface, so that none clashes with a test's own.
namespace simulated {

struct SimFile {
    std::string bytes;
    bool read_only;
    FileTimes times;
};

// A name in the directory tree and the file it leads to; a hard link is a second name.
struct SimName {
    std::string name;
    size_t file;
};

// DOS keeps 0-4 for its standard devices and allows 20 handles per program.
constexpr int FIRST_HANDLE = 5;
constexpr int HANDLE_LIMIT = 20;

struct Handle {
    bool open;
    size_t file;
    uint8_t mode;
    int64_t position;
};

struct Fault {
    SimOp op;
    unsigned first_call; // the call count at which it strikes
    uint16_t code;
    SimFaultMode mode;
};

struct ShortRead {
    unsigned call; // the read count at which it strikes
    uint16_t most;
};

struct CallHook {
    SimOp op;
    unsigned call; // the call count before which it runs
    std::function<void()> callback;
};

// Unwinds from Terminate (or a stop of the machine) to sim_run.
struct SimStop {};

struct Machine {
    char screen[SIM_ROWS][SIM_COLUMNS];
    int row, column;
    bool redirected;
    std::string captured;
    uint8_t tail[1 + 127 + 1];
    std::vector<SimFile> files; // never removed: an index is the file's identity
    std::vector<SimName> names;
    std::vector<std::string> directories;
    Handle handles[HANDLE_LIMIT];
    bool seek_before_start_accepted;
    std::vector<Fault> faults;
    std::vector<CallHook> hooks;
    std::vector<ShortRead> short_reads;
    unsigned calls[SIM_OP_COUNT];
    unsigned faults_hit;
    std::deque<uint16_t> keys;
    SimClock clock;
    bool clock_changes;
    unsigned requests_until_change;
    SimClock later;
    bool running;
    bool terminated;
    uint8_t return_code;
    std::string failure;
};

extern Machine machine;

// Each part's share of sim_reset.
void reset_screen();
void reset_disk();
void reset_faults();
void reset_keyboard();
void reset_clock();

// Ends the run with `why` as its failure; outside a run, aborts the test program.
[[noreturn]] void stop_machine(const std::string& why);

// Counts the call and tells whether an armed fault strikes it.
bool fault_strikes(SimOp op, uint16_t* code);

// The most the read just counted may move: `count`, or less where a short read was armed.
uint16_t read_limit(uint16_t count);

void teletype(uint8_t c);

// The clock's date and time as a file's times.
FileTimes clock_file_times();

} // namespace simulated
