// Shared inside the POSIX backend only.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

// The DOS call on whose behalf a host call failed; it picks among codes for the same errno.
enum PosixCall { POSIX_OPEN, POSIX_READ, POSIX_WRITE, POSIX_MOVE, POSIX_CLOSE };

// The one errno-to-DOS table. `path` is the name being opened (POSIX_OPEN only): a missing
// file is 02h where its directory exists and 03h where it does not.
uint16_t posix_dos_error(int err, PosixCall call, const char* path);
// The same for a call on the open descriptor `fd`: a read or write that its access mode
// forbids is 05h, as on DOS.
uint16_t posix_dos_handle_error(int err, PosixCall call, int fd);

// Repeats a system call that a signal interrupted.
template <typename Call> inline auto retry_on_eintr(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// Writes all `size` bytes, retrying on EINTR and short writes; gives up on other errors.
// Returns whether everything was written.
inline bool posix_write_all(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = retry_on_eintr([&] { return write(fd, p, size); });
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Drops the write lease a read-write open took, if it is still held. Called before anything
// that may wait on other processes (the screen, standard output, the keyboard, an open).
void posix_drop_lease();

// Sends out what Teletype Output has buffered for the screen.
void posix_flush_screen();

// Puts the terminal back as it was before Read Keyboard changed it.
void posix_restore_keyboard();

// Before anything else: closed descriptors 0-2 are reopened on /dev/null, so that no file
// opened later takes their place, and SIGPIPE is ignored. Returns false when a descriptor
// cannot be put in place (one line then went to standard error, if it is open); the caller
// then ends with a nonzero code before opening anything. `program` names it in that line.
bool posix_start_up(const char* program);

// Builds the command tail from argv. Returns 0, or the text of the limit the arguments break.
const char* posix_build_command_tail(int argc, char** argv);
