// The platform boundary: the DOS (INT 21h) and BIOS (INT 10h, INT 16h) services the system
// uses, and the command tail of the program segment prefix. Nothing else in the system
// reaches the machine. Each backend (platform/posix, platform/sim, ...) implements exactly
// these operations; the build links one of them.
//
// Operations that can fail set *carry (the carry flag of INT 21h) and return a DOS error code
// in place of their result. On success *carry is cleared. Every code a backend reports is
// nonzero and one that platform/dos_errors.hpp names, so it fits the job's 8-bit result and
// means the same on every platform: a backend translates whatever its host says into one of
// them. On DOS the codes are DOS's own, passed on unchanged: the list names every code that
// DOS's file services return, with SHARE loaded and after a critical error answered Fail.
// tests/conformance checks each backend against one table of these operations.
#pragma once

#include <stdint.h>

// 09h Display String: writes the bytes of `text` before its first '$' to standard output.
// Follows a redirection of standard output. Reports nothing.
void dos_display_string(const char* text);

// 3Dh Open File: opens the existing file at the NUL-terminated `path` with access `mode`
// (0 read, 1 write, 2 read and write). Returns a handle. Never creates a file.
uint16_t dos_open_file(const char* path, uint8_t mode, bool* carry);

// 3Fh Read File: reads up to `count` bytes into `buffer`. Returns the bytes read; 0 at the
// end of the file, without an error.
uint16_t dos_read_file(uint16_t handle, void* buffer, uint16_t count, bool* carry);

// 40h Write File: writes `count` bytes from `buffer`. Returns the bytes written. A count of 0
// writes nothing and sets the file's length to the current position.
uint16_t dos_write_file(uint16_t handle, const void* buffer, uint16_t count, bool* carry);

// 42h Move File Pointer: moves by the signed 32-bit offset `offset_high`:`offset_low` from the
// start (method 0), the current position (1) or the end (2). Returns the new position; on
// failure the error code stands in the low word.
uint32_t dos_move_file_pointer(uint16_t handle, uint8_t method, uint16_t offset_high,
                               uint16_t offset_low, bool* carry);

// 3Eh Close File: releases the handle. Returns 0, or the error code.
uint16_t dos_close_file(uint16_t handle, bool* carry);

// A file's times as its host keeps them, opaque to the caller: on DOS the date and time
// words of 5700h; on Linux the modification and access times to the nanosecond; on Windows
// the last-write and last-access FILETIMEs.
struct FileTimes {
    uint32_t words[8];
};

// 5700h Get File Date and Time: the times of the file open as `handle`. Returns 0, or the
// error code.
uint16_t dos_get_file_times(uint16_t handle, FileTimes* times, bool* carry);

// 5701h Set File Date and Time: sets, through `handle`, times read by dos_get_file_times.
// Fails (05h) where the process may not set them (on Linux: not the owner, no CAP_FOWNER).
// Returns 0, or the error code.
uint16_t dos_set_file_times(uint16_t handle, const FileTimes* times, bool* carry);

// What names one file: equal for two namings of the same file (a hard link, a symbolic link,
// the same name twice), different for two different files.
struct FileIdentity {
    uint8_t bytes[128];
};

// 60h Truename, widened: the identity of the file open as `handle` under the name `path`:
// device and inode on Linux, volume serial and file index on Windows, the TRUENAME of `path`
// on DOS (which has no links). Unused bytes are zero. Returns 0, or the error code.
uint16_t dos_file_identity(const char* path, uint16_t handle, FileIdentity* identity, bool* carry);

// 2Ah Get Date: year, month (1-12), day of the month, day of the week (0 = Sunday).
void dos_get_date(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* weekday);

// 2Ch Get Time: hour (0-23), minute, second, hundredths of a second.
void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths);

// 4Ch Terminate with Return Code: ends the process with `code`; open handles are closed.
[[noreturn]] void dos_terminate(uint8_t code);

// INT 10h 0Eh Teletype Output: writes one character at the cursor of the screen, which
// advances. CR returns to column 0, LF moves down, BS moves back without erasing. Never
// redirected.
void bios_teletype_output(uint8_t c);

// INT 16h 00h Read Keyboard: waits for a key, without echo. Returns the key word: scan code
// in the high byte, character code in the low byte (0 for keys without a character). Where
// keys come from a file or a pipe, the end of that input gives Enter (1C0Dh) every time, so
// that line input ends instead of waiting forever.
uint16_t bios_read_keyboard();

// The command tail at offset 80h of the program segment prefix: a length byte, that many
// characters (at most 127), then a CR.
const uint8_t* dos_command_tail();
