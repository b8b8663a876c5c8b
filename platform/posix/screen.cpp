#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/posix.hpp"

// The screen is the controlling terminal, or standard error when there is none. It is
// opened on first use, so a run that writes nothing there never looks for it.
static int screen_fd = -1;
static uint8_t screen_buffer[256];
static size_t screen_used = 0;

void posix_flush_screen() {
    if (screen_used == 0) {
        return;
    }
    if (screen_fd < 0) {
        screen_fd = openat(AT_FDCWD, "/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (screen_fd < 0) {
            screen_fd = STDERR_FILENO;
        }
    }
    posix_write_all(screen_fd, screen_buffer, screen_used);
    screen_used = 0;
}

// A terminal can keep a write waiting: no lease is held across one.
void bios_teletype_output(uint8_t c) {
    posix_drop_lease();
    if (screen_used == sizeof screen_buffer) {
        posix_flush_screen();
    }
    screen_buffer[screen_used++] = c;
}

void dos_display_string(const char* text) {
    posix_drop_lease();
    posix_flush_screen();
    // A loop rather than strchr, which links musl's strchrnul.
    size_t length = 0;
    while (text[length] != '\0' && text[length] != '$') {
        ++length;
    }
    posix_write_all(STDOUT_FILENO, text, length);
}

void dos_terminate(uint8_t code) {
    posix_drop_lease();
    posix_flush_screen();
    posix_restore_keyboard();
    _exit(code);
}
