// Shared inside the Win32 backend only. Free of <windows.h>, so that the error table can be
// tested on any host.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The one GetLastError-to-DOS table.
uint16_t win32_dos_error(uint32_t code);
// The same for a name that a look-up did not find: wine says file not found where a folder of
// the name is missing, which DOS calls path not found.
uint16_t win32_dos_name_error(uint32_t code, bool folder_exists);
// The same for a cut (SetEndOfFile) that failed: through a handle opened for reading DOS
// refuses it as access denied, which wine calls an invalid parameter.
uint16_t win32_dos_cut_error(uint32_t code, bool opened_for_reading);

// The name that the command tail's word `word` stands for: the long name a short one was
// made from, or `word` itself.
const char* win32_long_name(const char* word);

// Sends out what Teletype Output has buffered for the screen.
void win32_flush_screen();

// Writes all `size` bytes to standard error; gives up on a failure.
void win32_write_error(const char* text, size_t size);

// Unlocks and closes every file still open.
void win32_close_all_files();

// Names travel as UTF-8 and are opened as UTF-16. From UTF-16 (NUL-terminated), an unpaired
// surrogate is written as its own three bytes, which are no valid UTF-8: the name can still be
// shown, and never opens. Stops where `capacity` (at least 1) is full. Returns the length.
size_t win32_utf8_from_utf16(const uint16_t* text, char* out, size_t capacity);
// The length of the valid UTF-8 sequence at `text`, or 0 when it is none.
size_t win32_utf8_sequence(const char* text);
// To UTF-16, NUL-terminated. False for bytes that are not valid UTF-8, or too many.
bool win32_utf16_from_utf8(const char* text, uint16_t* out, size_t capacity);

// The `\\?\` form of the full path of the UTF-8 `path`, which reaches past 260 characters;
// a device name (`\\.\`) as it is. Null with the GetLastError code in `*error` when the
// name is not valid UTF-8 (ERROR_INVALID_NAME) or has no full path. Valid until the next call.
const wchar_t* win32_wide_path(const char* path, uint32_t* error);
