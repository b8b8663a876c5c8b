// Shared inside the Win32 backend only. Free of <windows.h>, so that the error table can be
// tested on any host.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The one GetLastError-to-DOS table.
uint16_t win32_dos_error(uint32_t code);

// Sends out what Teletype Output has buffered for the screen.
void win32_flush_screen();

// Writes all `size` bytes to standard error; gives up on a failure.
void win32_write_error(const char* text, size_t size);
