#include <cerrno>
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

// Concurrent runs on one file must act one after another, or two of them could both see
// the same final marker and cut twice. File systems without locks are used as they are.
static int lock_exclusive(int fd) {
    int result;
    do {
        result = flock(fd, LOCK_EX);
    } while (result < 0 && errno == EINTR);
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
    int fd;
    do {
        fd = open(path, access | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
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
    ssize_t n;
    do {
        n = read(handle, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return fail(carry, posix_dos_error(errno, POSIX_READ, nullptr));
    }
    *carry = false;
    return static_cast<uint16_t>(n);
}

// A write of nothing sets the length to the current position, as DOS does.
static uint16_t truncate_here(int fd, bool* carry) {
    off_t position = lseek(fd, 0, SEEK_CUR);
    int result = position < 0 ? -1 : 0;
    while (result == 0 && ftruncate(fd, position) < 0) {
        if (errno != EINTR) {
            result = -1;
        }
    }
    if (result < 0) {
        return fail(carry, posix_dos_error(errno, POSIX_WRITE, nullptr));
    }
    *carry = false;
    return 0;
}

uint16_t dos_write_file(uint16_t handle, const void* buffer, uint16_t count, bool* carry) {
    if (count == 0) {
        return truncate_here(handle, carry);
    }
    ssize_t n;
    do {
        n = write(handle, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return fail(carry, posix_dos_error(errno, POSIX_WRITE, nullptr));
    }
    *carry = false;
    return static_cast<uint16_t>(n);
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
