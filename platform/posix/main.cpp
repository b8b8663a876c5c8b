#include <signal.h>
#include <string.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/posix/posix.hpp"
#include "shell/harness.hpp"

// A length byte, at most 127 characters, and the closing CR.
static uint8_t command_tail[1 + 127 + 1];

const uint8_t* dos_command_tail() { return command_tail; }

const char* posix_build_command_tail(int argc, char** argv) {
    size_t length = 0;
    for (int i = 1; i < argc; ++i) {
        // A blank would split the name into words, and the job could open another file.
        if (strchr(argv[i], ' ') != nullptr) {
            return "an argument holds a blank, which the command line cannot carry";
        }
        size_t size = strlen(argv[i]);
        if (length + 1 + size > 127) {
            return "the command line is longer than 127 bytes";
        }
        command_tail[1 + length] = ' ';
        memcpy(command_tail + 2 + length, argv[i], size);
        length += 1 + size;
    }
    command_tail[0] = static_cast<uint8_t>(length);
    command_tail[1 + length] = '\r';
    return nullptr;
}

// A closed standard descriptor would be handed to the next open: the footer could then be
// written into the user's file. One poll finds them all.
static void reopen_closed_standard_descriptors() {
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(standard, 3, 0) <= 0) {
        return;
    }
    for (int fd = 0; fd < 3; ++fd) {
        if ((standard[fd].revents & POLLNVAL) == 0) {
            continue;
        }
        // The lower descriptors are open by now, so this takes the number `fd`.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

int main(int argc, char** argv) {
    reopen_closed_standard_descriptors();
    (void)signal(SIGPIPE, SIG_IGN);
    const char* refusal = posix_build_command_tail(argc, argv);
    if (refusal != nullptr) {
        posix_write_all(STDERR_FILENO, "eoftrim: ", 9);
        posix_write_all(STDERR_FILENO, refusal, strlen(refusal));
        posix_write_all(STDERR_FILENO, "\n", 1);
        return DOS_INVALID_PARAMETER;
    }
    harness_start();
}
