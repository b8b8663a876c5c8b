// Every row calls the platform interface directly, never the library, so that what it shows is
// the backend's own answer. A line is "<row> <field>=<value> ...": c= the carry, r= the result
// (on failure the error code, the low word only), d= bytes read, p= the position afterwards,
// f= the whole file read back through the same handle, t= a file's times word by word, same=
// whether a file has the times set, eq= whether two identities are one. Values are hexadecimal; a
// failure inside a field is "!" and its code; no bytes is "-".
#include "tests/conformance/conform.hpp"

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.hpp"

namespace {

// Long enough for a row name, a few fields and 32 bytes of a file in hexadecimal.
char line[192];
size_t used;

void put_char(char c) {
    // Room is kept for the CR LF and the '$' that end every line.
    if (used < sizeof line - 3) {
        line[used++] = c;
    }
}

void put(const char* text) {
    while (*text != '\0') {
        put_char(*text++);
    }
}

void put_hex(uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        put_char("0123456789ABCDEF"[(value >> shift) & 0x0F]);
    }
}

void put_decimal(uint16_t value) {
    char digits[5];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        put_char(digits[--count]);
    }
}

void begin(const char* row) {
    used = 0;
    put(row);
}

void end() {
    line[used++] = '\r';
    line[used++] = '\n';
    line[used++] = '$';
    dos_display_string(line);
}

void put_field(const char* name) {
    put_char(' ');
    put(name);
    put_char('=');
}

void put_failure(uint32_t code) {
    put_char('!');
    put_hex(code & 0xFFFF, 4);
}

// The operation under test: its carry and its result.
void put_outcome(bool carry, uint32_t result, int digits) {
    put_field("c");
    put_char(carry ? '1' : '0');
    put_field("r");
    put_hex(carry ? result & 0xFFFF : result, carry ? 4 : digits);
}

void put_bytes(const uint8_t* bytes, uint16_t count) {
    if (count == 0) {
        put_char('-');
    }
    for (uint16_t i = 0; i < count; ++i) {
        put_hex(bytes[i], 2);
    }
}

uint32_t move(uint16_t handle, uint8_t method, int32_t offset, bool* carry) {
    uint32_t bits = static_cast<uint32_t>(offset);
    return dos_move_file_pointer(handle, method, static_cast<uint16_t>(bits >> 16),
                                 static_cast<uint16_t>(bits & 0xFFFF), carry);
}

// `field`=: up to `count` bytes (at most 32) read at the current position.
void put_bytes_read(const char* field, uint16_t handle, uint16_t count) {
    uint8_t buffer[32];
    bool carry;
    uint16_t got = dos_read_file(handle, buffer, count < 32 ? count : 32, &carry);
    put_field(field);
    if (carry) {
        put_failure(got);
    } else {
        put_bytes(buffer, got);
    }
}

// d=: up to `count` bytes read at the current position.
void put_read(uint16_t handle, uint16_t count) { put_bytes_read("d", handle, count); }

// p=: the current position.
void put_position(uint16_t handle) {
    bool carry;
    uint32_t position = move(handle, 1, 0, &carry);
    put_field("p");
    if (carry) {
        put_failure(position);
    } else {
        put_hex(position, 8);
    }
}

// f=: the file from its start, through the handle under test: another handle could be shown
// a length that DOS has not yet written to the directory.
void put_contents(uint16_t handle) {
    bool carry;
    uint32_t moved = move(handle, 0, 0, &carry);
    if (carry) {
        put_field("f");
        put_failure(moved);
        return;
    }
    put_bytes_read("f", handle, 32);
}

// A close that is not under test shows only when it fails.
void close_quietly(uint16_t handle) {
    bool carry;
    uint16_t code = dos_close_file(handle, &carry);
    if (carry) {
        put_field("close");
        put_failure(code);
    }
}

// The group's handle, or a "<group>.setup" row when it cannot be had.
bool open_for_group(const char* group_setup_row, const char* path, uint8_t mode, uint16_t* handle) {
    bool carry;
    *handle = dos_open_file(path, mode, &carry);
    if (carry) {
        begin(group_setup_row);
        put_outcome(carry, *handle, 4);
        end();
    }
    return !carry;
}

void open_row(const char* row, const char* path, uint8_t mode) {
    bool carry;
    uint16_t handle = dos_open_file(path, mode, &carry);
    begin(row);
    put_outcome(carry, handle, 4);
    if (!carry) {
        if (mode != 1) {
            put_read(handle, 16);
        }
        close_quietly(handle);
    }
    end();
}

void open_rows() {
    open_row("open.read", "DATA.TXT", 0);
    open_row("open.write", "DATA.TXT", 1);
    open_row("open.read_write", "DATA.TXT", 2);
    open_row("open.missing", "NOSUCH.TXT", 0);
    open_row("open.missing_directory", "NODIR/X.TXT", 0);
    open_row("open.missing_in_directory", "SUBDIR/NOSUCH.TXT", 0);
    open_row("open.in_directory", "SUBDIR/IN.TXT", 0);
    open_row("open.file_as_directory", "DATA.TXT/X.TXT", 0);
    open_row("open.lower_case", "data.txt", 0);
    open_row("open.lower_case_path", "subdir/in.txt", 0);
    open_row("open.directory_read", "SUBDIR", 0);
    open_row("open.directory_read_write", "SUBDIR", 2);
    open_row("open.read_only_read", "RO.TXT", 0);
    open_row("open.read_only_write", "RO.TXT", 1);
    open_row("open.read_only_read_write", "RO.TXT", 2);
    open_row("open.bad_mode", "DATA.TXT", 3);
}

// Read-only opens: a read-write open waits for the lock that another handle of the same file
// holds.
void too_many_files_row() {
    uint16_t handles[64];
    uint16_t opened = 0;
    bool carry = false;
    uint16_t result = 0;
    while (opened < 64) {
        result = dos_open_file("DATA.TXT", 0, &carry);
        if (carry) {
            break;
        }
        handles[opened++] = result;
    }
    begin("open.too_many");
    put_field("n");
    put_hex(opened, 2);
    put_outcome(carry, result, 4);
    while (opened > 0) {
        close_quietly(handles[--opened]);
    }
    end();
}

void read_rows() {
    uint16_t handle;
    if (!open_for_group("read.setup", "DATA.TXT", 0, &handle)) {
        return;
    }
    static const struct {
        const char* row;
        uint16_t count;
    } reads[] = {{"read.one", 1}, {"read.many", 4}, {"read.past_end", 16}, {"read.at_end", 16}};
    for (const auto& read : reads) {
        uint8_t buffer[16];
        bool carry;
        uint16_t got = dos_read_file(handle, buffer, read.count, &carry);
        begin(read.row);
        put_outcome(carry, got, 4);
        if (!carry) {
            put_field("d");
            put_bytes(buffer, got);
        }
        end();
    }
    bool carry;
    uint16_t result = dos_close_file(handle, &carry);
    begin("read.close");
    put_outcome(carry, result, 4);
    end();
}

void write_row(const char* row, uint16_t handle, uint8_t method, int32_t offset, const char* bytes,
               uint16_t count) {
    bool carry;
    move(handle, method, offset, &carry);
    uint16_t written = dos_write_file(handle, bytes, count, &carry);
    begin(row);
    put_outcome(carry, written, 4);
    put_position(handle);
    put_contents(handle);
    end();
}

void write_rows() {
    uint16_t handle;
    if (!open_for_group("write.setup", "W.TXT", 2, &handle)) {
        return;
    }
    write_row("write.some", handle, 0, 2, "XY", 2);
    write_row("write.zero", handle, 0, 4, "", 0);
    write_row("write.append", handle, 2, 0, "Z", 1);
    write_row("write.zero_at_start", handle, 0, 0, "", 0);
    // The end after the handle's own writes and cuts.
    write_row("write.at_end", handle, 2, 0, "end", 3);
    write_row("write.zero_before_end", handle, 2, -1, "", 0);
    close_quietly(handle);
}

void move_row(const char* row, uint16_t handle, uint8_t method, int32_t offset, bool then_read) {
    bool carry;
    uint32_t position = move(handle, method, offset, &carry);
    begin(row);
    put_outcome(carry, position, 8);
    if (then_read) {
        put_read(handle, 1);
    }
    end();
}

// Read-write, as a job opens the file it cuts.
void move_rows() {
    uint16_t handle;
    if (!open_for_group("move.setup", "DATA.TXT", 2, &handle)) {
        return;
    }
    bool carry;
    move_row("move.start_positive", handle, 0, 3, false);
    move_row("move.start_zero", handle, 0, 0, false);
    move(handle, 0, 3, &carry);
    move_row("move.current_positive", handle, 1, 2, false);
    move_row("move.current_zero", handle, 1, 0, false);
    move_row("move.current_negative", handle, 1, -4, true);
    move_row("move.end_zero", handle, 2, 0, false);
    move_row("move.end_negative", handle, 2, -1, true);
    move_row("move.end_positive", handle, 2, 5, true);
    // From 2, so that a refused move shows by the byte read where the pointer stayed.
    move(handle, 0, 2, &carry);
    move_row("move.start_negative", handle, 0, -1, true);
    move(handle, 0, 2, &carry);
    move_row("move.before_start", handle, 1, -5, true);
    move(handle, 0, 2, &carry);
    move_row("move.end_before_start", handle, 2, -11, true);
    // 4 GiB from the start, in steps that fit the signed 32-bit offset.
    move(handle, 0, 0x7FFFFFFF, &carry);
    move(handle, 1, 0x7FFFFFFF, &carry);
    move_row("move.beyond_4g", handle, 1, 2, true);
    move_row("move.back_below_4g", handle, 1, -4, false);
    move_row("move.bad_method", handle, 3, 0, false);
    close_quietly(handle);
}

void wrong_mode_rows() {
    uint16_t handle;
    bool carry;
    if (open_for_group("wrong_mode.setup", "DATA.TXT", 0, &handle)) {
        uint16_t result = dos_write_file(handle, "x", 1, &carry);
        begin("wrong_mode.write_on_read");
        put_outcome(carry, result, 4);
        put_contents(handle);
        end();

        move(handle, 0, 5, &carry);
        result = dos_write_file(handle, "", 0, &carry);
        begin("wrong_mode.cut_on_read");
        put_outcome(carry, result, 4);
        put_contents(handle);
        end();
        close_quietly(handle);
    }
    if (open_for_group("wrong_mode.setup", "DATA.TXT", 1, &handle)) {
        uint8_t byte;
        uint16_t result = dos_read_file(handle, &byte, 1, &carry);
        begin("wrong_mode.read_on_write");
        put_outcome(carry, result, 4);
        end();
        close_quietly(handle);
    }
}

void closed_handle_rows() {
    uint16_t handle;
    if (!open_for_group("close.setup", "DATA.TXT", 0, &handle)) {
        return;
    }
    bool carry;
    uint16_t result = dos_close_file(handle, &carry);
    begin("close.open");
    put_outcome(carry, result, 4);
    end();

    uint8_t byte;
    result = dos_read_file(handle, &byte, 1, &carry);
    begin("closed.read");
    put_outcome(carry, result, 4);
    end();
    result = dos_write_file(handle, "x", 1, &carry);
    begin("closed.write");
    put_outcome(carry, result, 4);
    end();
    result = dos_write_file(handle, "", 0, &carry);
    begin("closed.cut");
    put_outcome(carry, result, 4);
    end();
    uint32_t position = move(handle, 0, 0, &carry);
    begin("closed.move");
    put_outcome(carry, position, 8);
    end();
    result = dos_close_file(handle, &carry);
    begin("closed.close");
    put_outcome(carry, result, 4);
    end();

    FileTimes times = {};
    result = dos_get_file_times(handle, &times, &carry);
    begin("closed.get_times");
    put_outcome(carry, result, 4);
    end();
    result = dos_set_file_times(handle, &times, &carry);
    begin("closed.set_times");
    put_outcome(carry, result, 4);
    end();
    FileIdentity identity;
    result = dos_file_identity("DATA.TXT", handle, &identity, &carry);
    begin("closed.identity");
    put_outcome(carry, result, 4);
    end();

    // Inside the DOS handle table and far outside it.
    result = dos_read_file(19, &byte, 1, &carry);
    begin("never_opened.read");
    put_outcome(carry, result, 4);
    end();
    result = dos_close_file(0xFFFF, &carry);
    begin("never_opened.close");
    put_outcome(carry, result, 4);
    end();
}

bool same_times(const FileTimes& a, const FileTimes& b) {
    for (int i = 0; i < 8; ++i) {
        if (a.words[i] != b.words[i]) {
            return false;
        }
    }
    return true;
}

// same=: whether `path`, opened again, has the times `wanted`.
void put_same_times(const char* path, const FileTimes& wanted) {
    bool carry;
    uint16_t handle = dos_open_file(path, 0, &carry);
    put_field("same");
    if (carry) {
        put_failure(handle);
        return;
    }
    FileTimes times;
    uint16_t result = dos_get_file_times(handle, &times, &carry);
    if (carry) {
        put_failure(result);
    } else {
        put_char(same_times(times, wanted) ? '1' : '0');
    }
    close_quietly(handle);
}

// Sets `path`'s times, through a handle opened with `mode`, to `times`, closes it, and tells
// whether the file has them afterwards.
void set_times_row(const char* row, const char* path, uint8_t mode, const FileTimes& times) {
    uint16_t handle;
    if (!open_for_group("times.setup", path, mode, &handle)) {
        return;
    }
    bool carry;
    uint16_t result = dos_set_file_times(handle, &times, &carry);
    begin(row);
    put_outcome(carry, result, 4);
    close_quietly(handle);
    put_same_times(path, times);
    end();
}

// T.TXT's times, which the driver set, are then given to files made just now.
void times_rows() {
    uint16_t handle;
    if (!open_for_group("times.setup", "T.TXT", 0, &handle)) {
        return;
    }
    FileTimes times;
    bool carry;
    uint16_t result = dos_get_file_times(handle, &times, &carry);
    begin("times.get");
    put_outcome(carry, result, 4);
    if (!carry) {
        put_field("t");
        for (uint32_t word : times.words) {
            put_hex(word, 8);
        }
    }
    close_quietly(handle);
    end();
    if (carry) {
        return;
    }
    set_times_row("times.set_read_write", "S.TXT", 2, times);
    set_times_row("times.set_on_read", "RO.TXT", 0, times);
    set_times_row("times.set_not_owner", "NOTMINE.TXT", 0, times);
}

// c= r= of the identities of `first` and `second` (the first failure), and eq= whether they
// are the same.
void identity_row(const char* row, const char* first, const char* second) {
    uint16_t handles[2];
    if (!open_for_group("identity.setup", first, 0, &handles[0])) {
        return;
    }
    if (!open_for_group("identity.setup", second, 0, &handles[1])) {
        close_quietly(handles[0]);
        return;
    }
    const char* paths[2] = {first, second};
    FileIdentity identities[2];
    bool carry = false;
    uint16_t result = 0;
    for (int i = 0; i < 2 && !carry; ++i) {
        result = dos_file_identity(paths[i], handles[i], &identities[i], &carry);
    }
    begin(row);
    put_outcome(carry, result, 4);
    if (!carry) {
        bool same = true;
        for (size_t i = 0; i < sizeof identities[0].bytes; ++i) {
            same = same && identities[0].bytes[i] == identities[1].bytes[i];
        }
        put_field("eq");
        put_char(same ? '1' : '0');
    }
    close_quietly(handles[0]);
    close_quietly(handles[1]);
    end();
}

void identity_rows() {
    identity_row("identity.two_opens", "DATA.TXT", "DATA.TXT");
    identity_row("identity.hard_link", "DATA.TXT", "LINK.TXT");
    identity_row("identity.two_files", "DATA.TXT", "W.TXT");
}

void clock_rows() {
    uint16_t year;
    uint8_t month, day, weekday, hour, minute, second, hundredths;
    dos_get_date(&year, &month, &day, &weekday);
    dos_get_time(&hour, &minute, &second, &hundredths);
    begin("clock.date");
    put_field("y");
    put_decimal(year);
    put_field("m");
    put_decimal(month);
    put_field("d");
    put_decimal(day);
    put_field("w");
    put_decimal(weekday);
    end();
    begin("clock.time");
    put_field("h");
    put_decimal(hour);
    put_field("m");
    put_decimal(minute);
    put_field("s");
    put_decimal(second);
    put_field("hs");
    put_decimal(hundredths);
    end();
}

void command_tail_row() {
    const uint8_t* tail = dos_command_tail();
    uint8_t length = tail[0] < 127 ? tail[0] : 127;
    begin("tail");
    put_field("n");
    put_hex(tail[0], 2);
    put_field("d");
    put_bytes(tail + 1, length);
    put_field("cr");
    put_char(tail[1 + length] == 0x0D ? '1' : '0');
    end();
}

// Last, so that the driver finds on the screen only this and the exit code after it.
void screen_row() {
    static const uint8_t sent[] = {'A',  'B', 0x08, 'C', 0x0D, 'D',
                                   0x0A, 'E', 0x07, 'F', 0x0D, 0x0A};
    begin("screen");
    put_field("n");
    put_hex(sizeof sent, 2);
    end();
    for (uint8_t c : sent) {
        bios_teletype_output(c);
    }
}

} // namespace

uint8_t run_conformance() {
    open_rows();
    too_many_files_row();
    read_rows();
    write_rows();
    move_rows();
    wrong_mode_rows();
    closed_handle_rows();
    times_rows();
    identity_rows();
    clock_rows();
    command_tail_row();
    screen_row();
    return 0;
}
