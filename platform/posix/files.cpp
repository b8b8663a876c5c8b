#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/posix/posix.hpp"

static uint16_t fail(bool* carry, uint16_t code) {
    *carry = true;
    return code;
}

// The count of bytes a read or write moved, or the failure it reported.
static uint16_t count_or_failure(ssize_t n, PosixCall call, int fd, bool* carry) {
    if (n < 0) {
        return fail(carry, posix_dos_handle_error(errno, call, fd));
    }
    *carry = false;
    return static_cast<uint16_t>(n);
}

// Another holder of the lock: a concurrent run lets go within microseconds, anything else
// (flock(1), a stray descendant, this process's own other handle) may never, so the wait is
// bounded. Fails with EWOULDBLOCK when the lock is still taken after LOCK_WAIT_MS.
static const long LOCK_WAIT_MS = 2000;

static long milliseconds_since(const struct timespec& start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

static int wait_for_lock(int fd) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_ms = 1;
    for (;;) {
        struct timespec pause = {0, pause_ms * 1000000};
        nanosleep(&pause, nullptr);
        int result = flock(fd, LOCK_EX | LOCK_NB);
        if (result == 0 || (errno != EWOULDBLOCK && errno != EINTR)) {
            return result;
        }
        if (milliseconds_since(start) >= LOCK_WAIT_MS) {
            errno = EWOULDBLOCK;
            return -1;
        }
        pause_ms = pause_ms < 32 ? pause_ms * 2 : 50;
    }
}

// Concurrent runs on one file must act one after another, or two of them could both see
// the same final marker and cut twice. File systems without locks are used as they are.
static int lock_exclusive(int fd) {
    int result = flock(fd, LOCK_EX | LOCK_NB);
    if (result < 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
        result = wait_for_lock(fd);
    }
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
    return count_or_failure(n, POSIX_READ, handle, carry);
}

// A write of nothing sets the length to the current position, as DOS does.
static uint16_t truncate_here(int fd, bool* carry) {
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0 || retry_on_eintr([=] { return ftruncate(fd, position); }) < 0) {
        return fail(carry, posix_dos_handle_error(errno, POSIX_WRITE, fd));
    }
    *carry = false;
    return 0;
}

uint16_t dos_write_file(uint16_t handle, const void* buffer, uint16_t count, bool* carry) {
    if (count == 0) {
        return truncate_here(handle, carry);
    }
    ssize_t n = retry_on_eintr([&] { return write(handle, buffer, count); });
    return count_or_failure(n, POSIX_WRITE, handle, carry);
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

// FileTimes: the modification time in words 0-2 (seconds, low and high, then nanoseconds),
// the access time in words 3-5, as futimens takes them back.
static void put_time(const struct timespec& time, uint32_t* words) {
    uint64_t seconds = static_cast<uint64_t>(time.tv_sec);
    words[0] = static_cast<uint32_t>(seconds);
    words[1] = static_cast<uint32_t>(seconds >> 32);
    words[2] = static_cast<uint32_t>(time.tv_nsec);
}

static struct timespec get_time(const uint32_t* words) {
    struct timespec time;
    time.tv_sec = static_cast<time_t>((static_cast<uint64_t>(words[1]) << 32) | words[0]);
    time.tv_nsec = static_cast<long>(words[2]);
    return time;
}

uint16_t dos_get_file_times(uint16_t handle, FileTimes* times, bool* carry) {
    struct stat info;
    if (fstat(handle, &info) < 0) {
        return fail(carry, posix_dos_error(errno, POSIX_ATTRIBUTES, nullptr));
    }
    *times = FileTimes{};
    put_time(info.st_mtim, times->words);
    put_time(info.st_atim, times->words + 3);
    *carry = false;
    return 0;
}

// Explicit times need the file's owner or CAP_FOWNER, whatever the descriptor's mode: EPERM.
uint16_t dos_set_file_times(uint16_t handle, const FileTimes* times, bool* carry) {
    const struct timespec both[2] = {get_time(times->words + 3), get_time(times->words)};
    if (futimens(handle, both) < 0) {
        return fail(carry, posix_dos_error(errno, POSIX_ATTRIBUTES, nullptr));
    }
    *carry = false;
    return 0;
}

// Device and inode: every name of a file leads to them.
uint16_t dos_file_identity(const char*, uint16_t handle, FileIdentity* identity, bool* carry) {
    struct stat info;
    if (fstat(handle, &info) < 0) {
        return fail(carry, posix_dos_error(errno, POSIX_ATTRIBUTES, nullptr));
    }
    *identity = FileIdentity{};
    uint64_t device = info.st_dev;
    uint64_t inode = info.st_ino;
    memcpy(identity->bytes, &device, sizeof device);
    memcpy(identity->bytes + sizeof device, &inode, sizeof inode);
    *carry = false;
    return 0;
}
