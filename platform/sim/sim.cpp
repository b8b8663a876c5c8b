// The simulated PC: screen, keyboard, clock and disk in memory, behind the platform
// interface. Nothing here touches the host.
#include "platform/sim/sim.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"

namespace {

// Keeps a whole simulated PC in one Machine object, which the sim_ functions prepare and inspect
// and the dos_ and bios_ functions act on for the code under test. sim_run calls that code, and
// Terminate or a stop of the machine throws SimStop back to it. Calls on files first pass through
// fault_strikes, which counts them, runs hooks and may fail them; only then do they look at
// handles and files. An open handle refers to its file by index in machine.files, so entries keep
// their place until sim_reset empties the list.
struct SimFile {
    std::string name;
    std::string bytes;
    bool read_only;
};

// DOS keeps 0-4 for its standard devices and allows 20 handles per program.
constexpr int FIRST_HANDLE = 5;
constexpr int HANDLE_LIMIT = 20;

struct Handle {
    bool open;
    size_t file;
    uint8_t mode;
    // May be negative after an accepted move before the start; reads and writes check for that
    // before they use it.
    int64_t position;
};

struct Fault {
    SimOp op;
    unsigned first_call; // the call count at which it strikes
    uint16_t code;
    SimFaultMode mode;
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
    std::vector<SimFile> files;
    std::vector<std::string> directories;
    Handle handles[HANDLE_LIMIT];
    bool seek_before_start_accepted;
    std::vector<Fault> faults;
    std::vector<CallHook> hooks;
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

Machine machine;

void scroll_up() {
    memmove(machine.screen[0], machine.screen[1], sizeof machine.screen[0] * (SIM_ROWS - 1));
    memset(machine.screen[SIM_ROWS - 1], ' ', SIM_COLUMNS);
}

void line_feed() {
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
        // Wraps as soon as column 79 is filled, so the cursor never rests at column 80; on row 24
        // this also scrolls the page.
        if (++machine.column == SIM_COLUMNS) {
            machine.column = 0;
            line_feed();
        }
    }
}

[[noreturn]] void stop_machine(const std::string& why) {
    // Without a sim_run on the stack nothing would catch SimStop, so the program ends here with a
    // message.
    if (!machine.running) {
        (void)fprintf(stderr, "simulated PC: %s outside sim_run\n", why.c_str());
        abort();
    }
    machine.failure = why;
    throw SimStop{};
}

// Counts the call and tells whether an armed fault strikes it.
bool fault_strikes(SimOp op, uint16_t* code) {
    // Counted before anything can fail, so a refused call still uses up a number. The local keeps
    // this call's number even if a callback makes calls of its own and raises the counter further.
    unsigned call = ++machine.calls[op];
    // By index and by copy: a callback may add hooks.
    for (size_t i = 0; i < machine.hooks.size(); ++i) {
        // Equality makes a hook run once, since the count only rises until the reset.
        if (machine.hooks[i].op == op && machine.hooks[i].call == call) {
            std::function<void()> callback = machine.hooks[i].callback;
            callback();
        }
    }
    for (const Fault& fault : machine.faults) {
        // With first_call 4, SIM_ONCE strikes call 4 alone, SIM_FROM_THEN_ON calls 4, 5, 6 and on.
        bool strikes = fault.op == op && (fault.mode == SIM_ONCE ? call == fault.first_call
                                                                 : call >= fault.first_call);
        if (strikes) {
            ++machine.faults_hit;
            *code = fault.code;
            return true;
        }
    }
    return false;
}

Handle* find_handle(uint16_t handle) {
    // The range is tested before the array is indexed; handles 0 to 4 are refused just like closed
    // ones.
    if (handle < FIRST_HANDLE || handle >= HANDLE_LIMIT || !machine.handles[handle].open) {
        return nullptr;
    }
    return &machine.handles[handle];
}

// The start of every call on a handle: counts it, lets an armed fault strike, then finds the
// handle. Returns null with the DOS error code in *failure when the call fails here.
Handle* begin_handle_call(SimOp op, uint16_t handle, uint16_t* failure) {
    if (fault_strikes(op, failure)) {
        return nullptr;
    }
    // Looked up after the hooks have run, so a handle that a callback closed is found closed.
    Handle* open = find_handle(handle);
    if (open == nullptr) {
        *failure = DOS_INVALID_HANDLE;
    }
    return open;
}

uint16_t fail(bool* carry, uint16_t code) {
    *carry = true;
    return code;
}

// Names as DOS compares them: letters in either case, '\' or '/' between directories.
std::string dos_name(const std::string& name) {
    // For example, dir\a.txt becomes DIR/A.TXT; bytes outside a-z and the backslash pass
    // unchanged.
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c == '\\') {
            c = '/';
        }
    }
    return folded;
}

int find_file(const std::string& name) {
    // Folds the wanted name only: sim_put_file stores names already folded, so plain equality is
    // enough.
    std::string wanted = dos_name(name);
    for (size_t i = 0; i < machine.files.size(); ++i) {
        if (machine.files[i].name == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The directory that holds `name` (a DOS name); empty for the current directory.
std::string parent_of(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

bool directory_exists(const std::string& name) {
    // The current directory is never in the list but counts as present; this also ends the
    // recursion in make_directories.
    if (name.empty()) {
        return true;
    }
    for (const std::string& directory : machine.directories) {
        if (directory == name) {
            return true;
        }
    }
    return false;
}

void make_directories(const std::string& name) {
    if (!directory_exists(name)) {
        make_directories(parent_of(name));
        machine.directories.push_back(name);
    }
}

void tick_clock() {
    // Compares before it decrements: with 2 requests armed, the first sees 2, the second 1, and
    // the third sees 0 and already reads the new clock. While no change is pending the count is
    // not touched.
    if (machine.clock_changes && machine.requests_until_change-- == 0) {
        machine.clock = machine.later;
        machine.clock_changes = false;
    }
}

} // namespace

// ---- Control -----------------------------------------------------------------------------

void sim_reset() {
    memset(machine.screen, ' ', sizeof machine.screen);
    machine.row = machine.column = 0;
    machine.redirected = false;
    machine.captured.clear();
    memset(machine.tail, 0, sizeof machine.tail);
    machine.tail[1] = 0x0D;
    machine.files.clear();
    machine.directories.clear();
    memset(machine.handles, 0, sizeof machine.handles);
    machine.seek_before_start_accepted = false;
    machine.faults.clear();
    machine.hooks.clear();
    memset(machine.calls, 0, sizeof machine.calls);
    machine.faults_hit = 0;
    machine.keys.clear();
    machine.clock = SimClock{1990, 8, 1, 3, 12, 0, 0, 0};
    // Enough to cancel a pending change: its count and target are ignored while this is false.
    machine.clock_changes = false;
    machine.running = false;
    machine.terminated = false;
    machine.return_code = 0;
    machine.failure.clear();
}

SimRun sim_run(const std::function<void()>& body) {
    machine.running = true;
    machine.terminated = false;
    machine.failure.clear();
    try {
        body();
    } catch (const SimStop&) {
    }
    machine.running = false;
    return SimRun{machine.terminated, machine.return_code, machine.failure};
}

void sim_set_command_tail(const std::string& chars, int length_byte) {
    size_t size = chars.size() < 127 ? chars.size() : 127;
    memset(machine.tail, 0, sizeof machine.tail);
    // A negative length_byte, the default, stands for the real count; another value may disagree
    // with the text. "AB" by default gives 2, 'A', 'B', 0x0D.
    machine.tail[0] = static_cast<uint8_t>(length_byte >= 0 ? length_byte : size);
    memcpy(machine.tail + 1, chars.data(), size);
    machine.tail[1 + size] = 0x0D;
}

void sim_redirect_stdout(bool redirected) { machine.redirected = redirected; }
std::string sim_stdout() { return machine.captured; }

std::string sim_screen_line(int row) {
    std::string line(machine.screen[row], SIM_COLUMNS);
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

void sim_put_file(const std::string& name, const std::string& bytes, bool read_only) {
    std::string dos = dos_name(name);
    make_directories(parent_of(dos));
    int index = find_file(dos);
    if (index < 0) {
        machine.files.push_back(SimFile{dos, bytes, read_only});
    } else {
        // Overwrites in place, so handles already open on this file see the new bytes and keep
        // their position.
        machine.files[index] = SimFile{dos, bytes, read_only};
    }
}

void sim_make_directory(const std::string& name) { make_directories(dos_name(name)); }

bool sim_file_exists(const std::string& name) { return find_file(name) >= 0; }

std::string sim_file(const std::string& name) {
    int index = find_file(name);
    // A missing file and an empty one both give an empty string; sim_file_exists tells them apart.
    return index < 0 ? std::string() : machine.files[index].bytes;
}

void sim_accept_seek_before_start(bool accepted) { machine.seek_before_start_accepted = accepted; }

int sim_open_handles() {
    int count = 0;
    for (const Handle& handle : machine.handles) {
        count += handle.open ? 1 : 0;
    }
    return count;
}

void sim_fail(SimOp op, unsigned nth, uint16_t code, SimFaultMode mode) {
    // Turns a relative call into an absolute count: after 3 reads, nth 1 is stored as 4, the
    // number the next read gets.
    machine.faults.push_back(Fault{op, machine.calls[op] + nth, code, mode});
}

void sim_before_call(SimOp op, unsigned nth, std::function<void()> callback) {
    machine.hooks.push_back(CallHook{op, machine.calls[op] + nth, std::move(callback)});
}

unsigned sim_faults_hit() { return machine.faults_hit; }
unsigned sim_calls(SimOp op) { return machine.calls[op]; }

void sim_push_key(uint16_t key_word) { machine.keys.push_back(key_word); }

void sim_type(const std::string& keys) {
    // Unsigned, so byte 0xE9 becomes key word 0x00E9; a signed char would extend its sign to
    // 0xFFE9.
    for (unsigned char c : keys) {
        sim_push_key(c);
    }
}

size_t sim_keys_left() { return machine.keys.size(); }

// A change armed by sim_set_clock_after stays pending and still replaces this time later.
void sim_set_clock(const SimClock& now) { machine.clock = now; }

void sim_set_clock_after(unsigned requests, const SimClock& later) {
    machine.clock_changes = true;
    machine.requests_until_change = requests;
    machine.later = later;
}

// ---- The platform interface --------------------------------------------------------------

void dos_display_string(const char* text) {
    // The loop ends only at '$', so the text must contain one; a zero byte is output like other
    // characters.
    for (const char* p = text; *p != '$'; ++p) {
        if (machine.redirected) {
            machine.captured += *p;
        } else {
            teletype(static_cast<uint8_t>(*p));
        }
    }
}

uint16_t dos_open_file(const char* path, uint8_t mode, bool* carry) {
    uint16_t code;
    if (fault_strikes(SIM_OPEN, &code)) {
        return fail(carry, code);
    }
    if (mode > 2) {
        return fail(carry, DOS_INVALID_ACCESS_CODE);
    }
    std::string name = dos_name(path);
    // The empty name is excluded because directory_exists takes it for the current directory; it
    // goes on to the file lookup instead.
    if (!name.empty() && directory_exists(name)) {
        return fail(carry, DOS_ACCESS_DENIED);
    }
    int file = find_file(name);
    if (file < 0) {
        // X/F.TXT gives path not found when X is missing, and file not found when X exists without
        // that file.
        return fail(carry,
                    directory_exists(parent_of(name)) ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND);
    }
    // The one place where read_only is tested; a later write checks the mode of its handle
    // instead.
    if (mode != 0 && machine.files[file].read_only) {
        return fail(carry, DOS_ACCESS_DENIED);
    }
    // The lowest free number is taken: with 5 and 7 open, the result is 6.
    for (int handle = FIRST_HANDLE; handle < HANDLE_LIMIT; ++handle) {
        if (!machine.handles[handle].open) {
            machine.handles[handle] = Handle{true, static_cast<size_t>(file), mode, 0};
            *carry = false;
            return static_cast<uint16_t>(handle);
        }
    }
    return fail(carry, DOS_TOO_MANY_OPEN_FILES);
}

uint16_t dos_read_file(uint16_t handle, void* buffer, uint16_t count, bool* carry) {
    uint16_t failure;
    Handle* open = begin_handle_call(SIM_READ, handle, &failure);
    if (open == nullptr) {
        return fail(carry, failure);
    }
    if (open->mode == 1) {
        return fail(carry, DOS_ACCESS_DENIED);
    }
    const std::string& bytes = machine.files[open->file].bytes;
    int64_t size = static_cast<int64_t>(bytes.size());
    // At or past the end, or before the start, nothing is available and the read succeeds with 0
    // bytes. With 10 bytes, position 8 and count 5, the read moves 2.
    int64_t available = open->position < 0 || open->position >= size ? 0 : size - open->position;
    uint16_t n = static_cast<uint16_t>(available < count ? available : count);
    if (n > 0) {
        memcpy(buffer, bytes.data() + open->position, n);
    }
    open->position += n;
    *carry = false;
    return n;
}

uint16_t dos_write_file(uint16_t handle, const void* buffer, uint16_t count, bool* carry) {
    uint16_t failure;
    Handle* open = begin_handle_call(SIM_WRITE, handle, &failure);
    if (open == nullptr) {
        return fail(carry, failure);
    }
    if (open->mode == 0) {
        return fail(carry, DOS_ACCESS_DENIED);
    }
    if (open->position < 0) {
        return fail(carry, DOS_SEEK_ERROR);
    }
    std::string& bytes = machine.files[open->file].bytes;
    size_t position = static_cast<size_t>(open->position);
    // A write of no bytes sets the file's length to the position: at 4 a 10-byte file is cut to 4,
    // at 15 it grows to 15 with zeros.
    if (count == 0) {
        bytes.resize(position, '\0');
    } else {
        // Grows first, since memcpy needs the room. Writing 3 bytes at position 15 of a 10-byte
        // file makes it 18 long, with zeros in 10 to 14.
        if (bytes.size() < position + count) {
            bytes.resize(position + count, '\0');
        }
        memcpy(&bytes[position], buffer, count);
        open->position += count;
    }
    *carry = false;
    return count;
}

uint32_t dos_move_file_pointer(uint16_t handle, uint8_t method, uint16_t offset_high,
                               uint16_t offset_low, bool* carry) {
    uint16_t failure;
    Handle* open = begin_handle_call(SIM_MOVE, handle, &failure);
    if (open == nullptr) {
        return fail(carry, failure);
    }
    if (method > 2) {
        return fail(carry, DOS_INVALID_FUNCTION);
    }
    // The two halves form a signed 32-bit offset: 0xFFFF and 0xFFFE make -2, so from the end of a
    // 10-byte file the position becomes 8.
    int32_t offset = static_cast<int32_t>((static_cast<uint32_t>(offset_high) << 16) | offset_low);
    int64_t base = method == 0   ? 0
                   : method == 1 ? open->position
                                 : static_cast<int64_t>(machine.files[open->file].bytes.size());
    int64_t position = base + offset;
    if (position < 0 && !machine.seek_before_start_accepted) {
        return fail(carry, DOS_SEEK_ERROR);
    }
    open->position = position;
    *carry = false;
    // An accepted position of -1 comes back as 0xFFFFFFFF.
    return static_cast<uint32_t>(position);
}

uint16_t dos_close_file(uint16_t handle, bool* carry) {
    uint16_t failure;
    Handle* open = begin_handle_call(SIM_CLOSE, handle, &failure);
    if (open == nullptr) {
        return fail(carry, failure);
    }
    // Frees the number for a later open; the bytes went into machine.files at each write, so
    // nothing is left to flush.
    open->open = false;
    *carry = false;
    return 0;
}

void dos_get_date(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday) {
    // Date and time requests share one count, so the clock can be made to change between the two.
    tick_clock();
    *year = machine.clock.year;
    *month = machine.clock.month;
    *day = machine.clock.day;
    *weekday = machine.clock.weekday;
}

void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths) {
    tick_clock();
    *hour = machine.clock.hour;
    *minute = machine.clock.minute;
    *second = machine.clock.second;
    *hundredths = machine.clock.hundredths;
}

void dos_terminate(uint8_t code) {
    if (!machine.running) {
        stop_machine("Terminate with Return Code");
    }
    // Needed for Terminate alone: a plain return from the body leaves handles open, which
    // sim_open_handles then shows.
    for (Handle& handle : machine.handles) {
        handle.open = false;
    }
    machine.terminated = true;
    machine.return_code = code;
    throw SimStop{};
}

void bios_teletype_output(uint8_t c) { teletype(c); }

uint16_t bios_read_keyboard() {
    if (machine.keys.empty()) {
        stop_machine("read from an empty keyboard queue");
    }
    uint16_t key = machine.keys.front();
    machine.keys.pop_front();
    return key;
}

// Points into the machine itself, so a later sim_set_command_tail or sim_reset changes what the
// caller sees through it.
const uint8_t* dos_command_tail() { return machine.tail; }
