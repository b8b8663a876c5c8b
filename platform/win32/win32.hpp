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
