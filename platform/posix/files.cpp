#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/posix/posix.hpp"

static uint16_t fail(bool* carry, uint16_t code) {
    *carry = true;
    return code;
}

// Repeats a system call that a signal interrupted.
template <typename Call> static auto retry_on_eintr(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// The count of bytes a read or write moved, or the failure it reported.
static uint16_t count_or_failure(ssize_t n, PosixCall call, bool* carry) {
    if (n < 0) {
        return fail(carry, posix_dos_error(errno, call, nullptr));
    }
    *carry = false;
    return static_cast<uint16_t>(n);
}

// Concurrent runs on one file must act one after another, or two of them could both see
// the same final marker and cut twice. File systems without locks are used as they are.
static int lock_exclusive(int fd) {
    int result = retry_on_eintr([fd] { return flock(fd, LOCK_EX); });
    if (result < 0 && (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP)) {
        return 0;
    }
    return result;
}

uint16_t dos_open_file(const char* path, uint8_t mode, bool* carry) {
    int access;
    switch (mode) {
    case 0:
        access = O_RDONLY;
        break;
    case 1:
        access = O_WRONLY;
        break;
    case 2:
        access = O_RDWR;
        break;
    default:
        return fail(carry, DOS_INVALID_ACCESS_CODE);
    }
    // openat rather than open: musl's open follows O_CLOEXEC with an fcntl, for old kernels.
    int fd = retry_on_eintr([&] { return openat(AT_FDCWD, path, access | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        return fail(carry, posix_dos_error(errno, POSIX_OPEN, path));
    }
    if (mode == 2 && lock_exclusive(fd) < 0) {
        int err = errno;
        close(fd);
        return fail(carry, posix_dos_error(err, POSIX_OPEN, path));
    }
    if (fd > 0xFFFF) {
        close(fd);
        return fail(carry, DOS_TOO_MANY_OPEN_FILES);
    }
    *carry = false;
    return static_cast<uint16_t>(fd);
}

uint16_t dos_read_file(uint16_t handle, void* buffer, uint16_t count, bool* carry) {
    ssize_t n = retry_on_eintr([&] { return read(handle, buffer, count); });
    return count_or_failure(n, POSIX_READ, carry);
}

// A write of nothing sets the length to the current position, as DOS does.
static uint16_t truncate_here(int fd, bool* carry) {
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0 || retry_on_eintr([=] { return ftruncate(fd, position); }) < 0) {
        return fail(carry, posix_dos_error(errno, POSIX_WRITE, nullptr));
    }
    *carry = false;
    return 0;
}

uint16_t dos_write_file(uint16_t handle, const void* buffer, uint16_t count, bool* carry) {
    if (count == 0) {
        return truncate_here(handle, carry);
    }
    ssize_t n = retry_on_eintr([&] { return write(handle, buffer, count); });
    return count_or_failure(n, POSIX_WRITE, carry);
}

uint32_t dos_move_file_pointer(uint16_t handle, uint8_t method, uint16_t offset_high,
                               uint16_t offset_low, bool* carry) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (method > 2) {
        return fail(carry, DOS_INVALID_FUNCTION);
    }
    // Widened to the host's 64-bit positions: a file over 4 GiB is cut where it should be.
    int32_t offset = static_cast<int32_t>((static_cast<uint32_t>(offset_high) << 16) | offset_low);
    off_t position = lseek(handle, static_cast<off_t>(offset), whence[method]);
    if (position < 0) {
        return fail(carry, posix_dos_error(errno, POSIX_MOVE, nullptr));
    }
    *carry = false;
    return static_cast<uint32_t>(position);
}

uint16_t dos_close_file(uint16_t handle, bool* carry) {
    // Linux releases the descriptor even when close reports EINTR.
    if (close(handle) < 0 && errno != EINTR) {
        return fail(carry, posix_dos_error(errno, POSIX_CLOSE, nullptr));
    }
    *carry = false;
    return 0;
}
