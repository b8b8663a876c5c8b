// Process set-up shared by every POSIX front-end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform/dos_errors.hpp"
#include "platform/posix/posix.hpp"

static const char* const STANDARD_NAMES[3] = {"standard input", "standard output",
                                              "standard error"};

// Which of descriptors 0-2 are closed. One poll tells them all; below a limit of three
// descriptors it fails (EINVAL), and each one is asked on its own.
static void find_closed_standard_descriptors(bool closed[3]) {
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    bool polled = poll(standard, 3, 0) >= 0;
    for (int fd = 0; fd < 3; ++fd) {
        closed[fd] = polled ? (standard[fd].revents & POLLNVAL) != 0
                            : fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    }
}

// Puts /dev/null in place of the closed descriptor `fd`. The lower ones are open by now, so
// the open takes the number `fd`. Returns 0 or the errno of the failure.
static int reopen_on_dev_null(int fd) {
    int null = openat(AT_FDCWD, "/dev/null", O_RDWR);
    if (null < 0) {
        return errno;
    }
    if (null != fd) {
        int moved = dup2(null, fd);
        int err = errno;
        close(null);
        if (moved < 0) {
            return err;
        }
    }
    return 0;
}

static void report_unplaced(const char* program, int fd, int err) {
    const char* why = dos_error_meaning(posix_dos_error(err, POSIX_OPEN, "/dev/null"));
    const char* parts[] = {
        program, ": ", STANDARD_NAMES[fd], " is closed and cannot be reopened on /dev/null: ",
        why,     "\n"};
    for (const char* part : parts) {
        posix_write_all(STDERR_FILENO, part, strlen(part));
    }
}

bool posix_start_up(const char* program) {
    // A closed standard descriptor would be handed to the next open: the footer could then
    // be written into the user's file.
    bool closed[3];
    find_closed_standard_descriptors(closed);
    for (int fd = 0; fd < 3; ++fd) {
        int err = closed[fd] ? reopen_on_dev_null(fd) : 0;
        if (err != 0) {
            if (!closed[STDERR_FILENO]) {
                report_unplaced(program, fd, err);
            }
            return false;
        }
    }
    // A closed pipe on standard output must not stop the job half way.
    (void)signal(SIGPIPE, SIG_IGN);
    return true;
}
