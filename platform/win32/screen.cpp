/*
 * Collects teletype bytes in a small buffer and sends them out in batches, while Display String
 * text goes unbuffered to standard output. Both can end up in the same window, so the buffer is
 * flushed before a string is written, before the process ends, and by the keyboard code before it
 * reads a key.
 */
#include <windows.h>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

// The screen is the console, or standard error when the process has none. It is opened on
// first use, so a run that writes nothing there never looks for it.
static HANDLE screen = nullptr;
static bool screen_is_console = false;
static uint8_t screen_buffer[256];
static DWORD screen_used = 0;

static void write_all(HANDLE handle, const void* data, DWORD size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        DWORD written = 0;
        // WriteFile may take only part of the data, hence the loop; a write that makes no progress
        // ends it, or it would spin.
        if (!WriteFile(handle, p, size, &written, nullptr) || written == 0) {
            return;
        }
        p += written;
        size -= written;
    }
}

void win32_write_error(const char* text, size_t size) {
    write_all(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size));
}

static void open_screen() {
    // CONOUT$ names the console itself, so this output reaches it even when standard output and
    // standard error are redirected.
    screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    screen_is_console = screen != INVALID_HANDLE_VALUE;
    if (!screen_is_console) {
        screen = GetStdHandle(STD_ERROR_HANDLE);
    }
}

void win32_flush_screen() {
    if (screen_used == 0) {
        return;
    }
    if (screen == nullptr) {
        open_screen();
    }
    if (screen_is_console) {
        const uint8_t* p = screen_buffer;
        DWORD left = screen_used;
        DWORD written = 0;
        while (left > 0 && WriteConsoleA(screen, p, left, &written, nullptr) && written > 0) {
            p += written;
            left -= written;
        }
    } else {
        write_all(screen, screen_buffer, screen_used);
    }
    // Emptied even after a failed write: the bytes are dropped, but bios_teletype_output then has
    // room for its next one.
    screen_used = 0;
}

void bios_teletype_output(uint8_t c) {
    if (screen_used == sizeof screen_buffer) {
        win32_flush_screen();
    }
    screen_buffer[screen_used++] = c;
}

void dos_display_string(const char* text) {
    win32_flush_screen();
    DWORD length = 0;
    while (text[length] != '\0' && text[length] != '$') {
        ++length;
    }
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), text, length);
}

void dos_terminate(uint8_t code) {
    win32_flush_screen();
    win32_close_all_files();
    ExitProcess(code);
}
