#include <windows.h>

#include "platform/key_words.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

// Keys come from the console's input events, or, without console input, from the bytes of
// standard input, translated to the key words a US PC keyboard's BIOS gives.

static HANDLE input = nullptr;
static bool from_console = false;
static bool at_end = false;

static uint8_t bytes[64];
static DWORD bytes_used = 0;
static DWORD bytes_next = 0;
static PipedInput piped = {};

static void open_input() {
    input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    from_console =
        input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
}

// Shift, Ctrl and Alt pressed alone give no key word.
static bool is_modifier(WORD key) {
    return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL ||
           key == VK_NUMLOCK || key == VK_SCROLL || key == VK_LWIN || key == VK_RWIN;
}

static uint16_t console_key() {
    for (;;) {
        INPUT_RECORD event;
        DWORD count = 0;
        if (!ReadConsoleInputA(input, &event, 1, &count)) {
            return KEY_AT_END_OF_INPUT; // the console is gone
        }
        if (count == 0 || event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown) {
            continue;
        }
        const KEY_EVENT_RECORD& key = event.Event.KeyEvent;
        if (is_modifier(key.wVirtualKeyCode)) {
            continue;
        }
        if (key.wVirtualKeyCode == VK_ESCAPE) {
            return KEY_ESCAPE;
        }
        return static_cast<uint16_t>((key.wVirtualScanCode & 0xFF) << 8 |
                                     static_cast<uint8_t>(key.uChar.AsciiChar));
    }
}

// The next byte of standard input, or -1 at its end.
static int next_byte() {
    if (bytes_next == bytes_used) {
        DWORD n = 0;
        if (at_end || !ReadFile(input, bytes, sizeof bytes, &n, nullptr) || n == 0) {
            at_end = true;
            return -1;
        }
        bytes_used = n;
        bytes_next = 0;
    }
    return bytes[bytes_next++];
}

static uint16_t input_key() {
    uint16_t key = 0;
    while (!key_of_piped_byte(&piped, next_byte(), &key)) {
    }
    return key;
}

uint16_t bios_read_keyboard() {
    if (input == nullptr) {
        open_input();
    }
    win32_flush_screen();
    return from_console ? console_key() : input_key();
}
