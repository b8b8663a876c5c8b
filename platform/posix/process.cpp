// Process set-up shared by every POSIX front-end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "platform/posix/posix.hpp"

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

bool posix_start_up() {
    reopen_closed_standard_descriptors();
    // A closed pipe on standard output must not stop the job half way.
    (void)signal(SIGPIPE, SIG_IGN);
    return true;
}
