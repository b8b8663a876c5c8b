#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/key_words.hpp"
#include "platform/platform.hpp"
#include "platform/posix/posix.hpp"

// Keys come from the controlling terminal in raw mode, or from standard input when there is
// no terminal. Bytes are translated to the key words a US PC keyboard's BIOS gives.

// The rest of a key's escape sequence follows its ESC at once; a person's next key does not.
static const int SEQUENCE_WAIT_MS = 50;

static int input_fd = -1;
static bool at_end = false;
static bool from_terminal = false;
// Read by the signal handlers.
static volatile sig_atomic_t terminal_raw = 0;
static struct termios saved_terminal;

static uint8_t input[64];
static int input_used = 0;
static int input_next = 0;
static bool last_was_cr = false;

// Set while a job routine reads the keyboard on the terminal, until the final restore.
static volatile sig_atomic_t raw_wanted = 0;

static void enter_raw_mode() {
    struct termios raw = saved_terminal;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_iflag &= ~ICRNL;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Marked first: a signal that arrives during the change must still restore.
    terminal_raw = 1;
    if (tcsetattr(input_fd, TCSANOW, &raw) != 0) {
        terminal_raw = 0;
    }
}

static bool in_foreground() { return tcgetpgrp(input_fd) == getpgrp(); }

// A continued process takes the keyboard back only where it is the terminal's user.
static void resume_raw_mode() {
    if (raw_wanted != 0 && terminal_raw == 0 && in_foreground()) {
        enter_raw_mode();
    }
}

static const int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

// SIGTTOU is blocked so that a process in the background is not stopped by its own restore
// (a stop inside the handler of SIGTERM could never end); the handled signals are blocked
// so that none of them finds the restore half done.
static void restore_terminal() {
    sigset_t blocked;
    sigset_t old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTTOU);
    for (int signal_number : HANDLED_SIGNALS) {
        sigaddset(&blocked, signal_number);
    }
    sigprocmask(SIG_BLOCK, &blocked, &old);
    if (terminal_raw != 0) {
        tcsetattr(input_fd, TCSANOW, &saved_terminal);
        terminal_raw = 0;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void posix_restore_keyboard() {
    if (terminal_raw != 0 || raw_wanted != 0) {
        raw_wanted = 0;
        restore_terminal();
    }
}

// A signal that ends the process puts the terminal back first, then takes its default
// action (the handler was reset on entry and the signal is not blocked).
static void on_fatal_signal(int signal_number) {
    posix_restore_keyboard();
    (void)raise(signal_number);
}

// Ctrl-Z: the terminal as the user had it, then the default action of SIGTSTP, so that the
// kernel's rule holds (a process group that no shell can continue is not stopped).
static void on_stop_signal(int) {
    int saved_errno = errno;
    restore_terminal();
    struct sigaction stop_default = {};
    stop_default.sa_handler = SIG_DFL;
    struct sigaction ours;
    sigaction(SIGTSTP, &stop_default, &ours);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    (void)raise(SIGTSTP); // pending until unblocked: the handler blocks its own signal
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    resume_raw_mode();
    errno = saved_errno;
}

// Continued after any stop (SIGTTIN, SIGTTOU, kill -STOP, or the one above).
static void on_continue(int) {
    int saved_errno = errno;
    resume_raw_mode();
    errno = saved_errno;
}

// A signal the caller chose to ignore stays ignored.
static void handle_unless_ignored(int signal_number, const struct sigaction* action) {
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        sigaction(signal_number, action, nullptr);
    }
}

static void install_signal_handlers() {
    struct sigaction fatal = {};
    fatal.sa_handler = on_fatal_signal;
    fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
    static const int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int signal_number : fatal_signals) {
        handle_unless_ignored(signal_number, &fatal);
    }
    struct sigaction stop = {};
    stop.sa_handler = on_stop_signal;
    stop.sa_flags = SA_RESTART;
    handle_unless_ignored(SIGTSTP, &stop);
    struct sigaction resume = {};
    resume.sa_handler = on_continue;
    resume.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &resume, nullptr);
}

static void open_input() {
    input_fd = openat(AT_FDCWD, "/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (input_fd < 0) {
        input_fd = STDIN_FILENO;
        return;
    }
    if (tcgetattr(input_fd, &saved_terminal) == 0) {
        from_terminal = true;
        raw_wanted = 1;
        install_signal_handlers();
        enter_raw_mode();
    }
}

// Fills the input buffer, waiting at most `timeout_ms` (-1: as long as it takes).
static bool fill_input(int timeout_ms) {
    if (at_end) {
        return false;
    }
    if (timeout_ms >= 0) {
        struct pollfd ready = {input_fd, POLLIN, 0};
        if (poll(&ready, 1, timeout_ms) <= 0) {
            return false;
        }
    }
    ssize_t n = retry_on_eintr([] { return read(input_fd, input, sizeof input); });
    if (n <= 0) {
        at_end = true;
        return false;
    }
    input_used = static_cast<int>(n);
    input_next = 0;
    return true;
}

// The next byte, or -1 at the end of input (or when none comes within `timeout_ms`).
static int next_byte(int timeout_ms) {
    if (input_next == input_used && !fill_input(timeout_ms)) {
        return -1;
    }
    return input[input_next++];
}

static int peek_byte(int timeout_ms) {
    int c = next_byte(timeout_ms);
    if (c >= 0) {
        --input_next;
    }
    return c;
}

static uint16_t extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }

// The letter that ends ESC [ x or ESC O x: arrows, Home, End, F1-F4.
static uint16_t key_of_final(int c) {
    switch (c) {
    case 'A':
        return extended(0x48);
    case 'B':
        return extended(0x50);
    case 'C':
        return extended(0x4D);
    case 'D':
        return extended(0x4B);
    case 'H':
        return extended(0x47);
    case 'F':
        return extended(0x4F);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return extended(static_cast<uint8_t>(0x3B + (c - 'P')));
    default:
        return 0;
    }
}

// ESC [ number ~: the editing keys and F1-F10.
static uint16_t key_of_number(int number) {
    switch (number) {
    case 1:
    case 7:
        return extended(0x47);
    case 2:
        return extended(0x52);
    case 3:
        return extended(0x53);
    case 4:
    case 8:
        return extended(0x4F);
    case 5:
        return extended(0x49);
    case 6:
        return extended(0x51);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return extended(static_cast<uint8_t>(0x3B + (number - 11)));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return extended(static_cast<uint8_t>(0x40 + (number - 17)));
    default:
        return 0;
    }
}

// After ESC [: parameter bytes up to the final byte, which ends the sequence. A sequence
// this keyboard has no key for (one with modifiers, say) is read to its end and gives 0.
static uint16_t key_of_control_sequence() {
    int c = next_byte(SEQUENCE_WAIT_MS);
    if (c == '[') { // Linux console F1-F5: ESC [ [ A..E
        int f = next_byte(SEQUENCE_WAIT_MS);
        return f >= 'A' && f <= 'E' ? extended(static_cast<uint8_t>(0x3B + (f - 'A'))) : 0;
    }
    int number = 0;
    bool digits_only = true;
    bool has_number = false;
    while (c >= 0x20 && c <= 0x3F) {
        if (c >= '0' && c <= '9') {
            number = number < 1000 ? number * 10 + (c - '0') : number;
            has_number = true;
        } else {
            digits_only = false;
        }
        c = next_byte(SEQUENCE_WAIT_MS);
    }
    if (c < 0x40 || c > 0x7E || !digits_only) {
        return 0;
    }
    if (c == '~') {
        return key_of_number(number);
    }
    return has_number ? 0 : key_of_final(c);
}

uint16_t bios_read_keyboard() {
    posix_drop_lease();
    // Raw mode first: once a prompt is visible, what is typed at it is no longer edited or
    // echoed by the terminal.
    if (input_fd < 0) {
        open_input();
    }
    posix_flush_screen();
    for (;;) {
        int c = next_byte(-1);
        if (c < 0) {
            return KEY_ENTER; // the end of input ends a line instead of waiting forever
        }
        // Lines read from a file end in LF or CR LF, each one Enter; on the terminal,
        // Enter sends CR and LF is Ctrl-J.
        if (!from_terminal && c == 0x0A) {
            bool after_cr = last_was_cr;
            last_was_cr = false;
            if (after_cr) {
                continue;
            }
            return KEY_ENTER;
        }
        last_was_cr = c == 0x0D;
        if (c != 0x1B) {
            return key_of_byte(static_cast<uint8_t>(c));
        }
        int introducer = peek_byte(SEQUENCE_WAIT_MS);
        if (introducer != '[' && introducer != 'O') {
            return KEY_ESCAPE;
        }
        ++input_next;
        uint16_t key = introducer == '[' ? key_of_control_sequence()
                                         : key_of_final(next_byte(SEQUENCE_WAIT_MS));
        if (key != 0) {
            return key;
        }
        // An unknown sequence is dropped whole.
    }
}
