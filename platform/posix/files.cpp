#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/dos_errors.hpp"
#include "platform/lock_wait.hpp"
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

// The descriptor whose write lease this process holds, or -1. The lease is dropped before
// anything that may wait on others, and before any open, so there is never more than one.
static int leased_fd = -1;

// What the backend knows of the file it opened last, so that it need not ask the kernel: its
// position, and while the lease is held, its size. One handle at a time; another open hands
// the position back to the kernel.
struct Place {
    int fd = -1;
    bool placed = false;   // `position` is the handle's file pointer
    bool behind = false;   // the kernel's own offset is elsewhere (preads, moves answered here)
    bool regular = false;  // a regular file: reads and writes at `position`, moves answered here
    bool seekable = false; // the kernel has positioned it: a cut at `position` is the kernel's
    bool sized = false;    // `size` learnt under the lease, which has been held since
    off_t position = 0;
    off_t size = 0;
    // A position the kernel has shown to be valid for this file: every one from 0 to it is,
    // and lseek would return it unchanged.
    off_t reach = 0;
};
static Place place;

static bool placed(int fd) { return place.fd == fd && place.placed; }

// The kernel's offset put back where the handle's pointer is, before the kernel answers again.
static void hand_back() {
    if (place.placed && place.behind) {
        (void)lseek(place.fd, place.position, SEEK_SET);
        place.behind = false;
    }
}

// After any failure the position is the kernel's to tell again. Returns the failure's errno,
// read before the kernel's offset is put back.
static int forget(int fd) {
    int err = errno;
    if (place.fd == fd) {
        hand_back();
        place.placed = false;
        place.sized = false;
    }
    return err;
}

static void moved_to(off_t position) {
    place.position = position;
    if (position > place.reach) {
        place.reach = position;
    }
}

void posix_drop_lease() {
    if (leased_fd >= 0) {
        (void)fcntl(leased_fd, F_SETLEASE, F_UNLCK);
        leased_fd = -1;
    }
    // Without the lease another process may change the size at any moment.
    place.sized = false;
}

// The system call itself: musl's clock_gettime first looks the vDSO up, code that would add a
// page to every run for a clock read only while waiting.
static void monotonic_now(struct timespec* now) {
    (void)syscall(SYS_clock_gettime, CLOCK_MONOTONIC, now);
}

static long milliseconds_since(const struct timespec& start) {
    struct timespec now;
    monotonic_now(&now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Runs that wait on each other must not retry in step, or they keep denying each other the
// lease.
static uint32_t random_below(uint32_t limit, const struct timespec& seed) {
    static uint32_t state = 0;
    if (state == 0) {
        state = (static_cast<uint32_t>(seed.tv_nsec) ^ static_cast<uint32_t>(getpid()) << 16) | 1;
    }
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % limit;
}

// The lock and the lease of the freshly opened `fd`, without waiting. Returns 0, or the errno
// of the failure: EWOULDBLOCK while another process holds the lock or has the file open.
static int claim(int fd) {
    // File systems without locks are used as they are.
    if (flock(fd, LOCK_EX | LOCK_NB) < 0 && errno != ENOLCK && errno != EOPNOTSUPP &&
        errno != ENOTSUP) {
        return errno;
    }
    // An open of a leased file sends the holder SIGIO, which would end it.
    static bool breaks_ignored = false;
    if (!breaks_ignored) {
        (void)signal(SIGIO, SIG_IGN);
        breaks_ignored = true;
    }
    if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        leased_fd = fd;
        return 0;
    }
    // EACCES: not the file's owner; EINVAL: no leases there (another file system, a device).
    // The lock alone then, and without O_NONBLOCK (the open set no other status flag): a FIFO
    // or a device would not wait for data.
    if (errno == EACCES || errno == EINVAL) {
        return fcntl(fd, F_SETFL, 0) < 0 ? errno : 0;
    }
    return errno;
}

// Concurrent runs on one file must act one after another, or two of them could both see the
// same final marker and cut twice; and while a run holds the lease no other process can open
// the file, so nothing is appended between its check and its cut. A run that waits keeps
// the file closed, so that the run it waits for can have the lease, and opens it again.
// O_NONBLOCK: the open of a file another run holds leased fails at once instead of blocking
// until that run is done or the kernel takes the lease back.
// The clock is first read at the first refusal: most runs never wait, and a run is mostly its
// start-up, of which a look-up of the clock in the vDSO would be a few percent.
static int open_read_write(const char* path) {
    struct timespec start = {0, 0};
    bool waiting = false;
    uint32_t window_us = 500;
    for (;;) {
        int fd = retry_on_eintr(
            [&] { return openat(AT_FDCWD, path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
        int err = fd < 0 ? errno : claim(fd);
        if (err == 0) {
            return fd;
        }
        if (fd >= 0) {
            close(fd);
        }
        if (err == EWOULDBLOCK && !waiting) {
            monotonic_now(&start);
            waiting = true;
        }
        if (err != EWOULDBLOCK || milliseconds_since(start) >= LOCK_WAIT_MS) {
            errno = err;
            return -1;
        }
        uint32_t pause_us = random_below(window_us, start) + 1;
        struct timespec pause = {0, static_cast<long>(pause_us) * 1000};
        nanosleep(&pause, nullptr);
        window_us = window_us < 16000 ? window_us * 2 : window_us;
    }
}

uint16_t dos_open_file(const char* path, uint8_t mode, bool* carry) {
    static const int access[] = {O_RDONLY, O_WRONLY};
    if (mode > 2) {
        return fail(carry, DOS_INVALID_ACCESS_CODE);
    }
    // An open of a file this process holds leased would break its own lease.
    posix_drop_lease();
    hand_back();
    place = Place{};
    // openat rather than open: musl's open follows O_CLOEXEC with an fcntl, for old kernels.
    int fd = mode == 2 ? open_read_write(path) : retry_on_eintr([&] {
        return openat(AT_FDCWD, path, access[mode] | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0) {
        return fail(carry, posix_dos_error(errno, POSIX_OPEN, path));
    }
    if (fd > 0xFFFF) {
        posix_drop_lease();
        close(fd);
        return fail(carry, DOS_TOO_MANY_OPEN_FILES);
    }
    // A lease is only granted on a regular file.
    place.fd = fd;
    place.placed = true;
    place.regular = place.seekable = fd == leased_fd;
    *carry = false;
    return static_cast<uint16_t>(fd);
}

// The count a read or write at the handle's position moved, which the position follows; the
// kernel's own offset stays where it was after a pread or pwrite.
static uint16_t moved_or_failure(ssize_t n, PosixCall call, int fd, bool* carry) {
    if (n < 0) {
        errno = forget(fd);
    } else if (placed(fd)) {
        place.behind = place.behind || (place.regular && n > 0);
        moved_to(place.position + n);
        if (call == POSIX_WRITE && place.sized && place.position > place.size) {
            place.size = place.position;
        }
    }
    return count_or_failure(n, call, fd, carry);
}

uint16_t dos_read_file(uint16_t handle, void* buffer, uint16_t count, bool* carry) {
    ssize_t n = retry_on_eintr([&] {
        return placed(handle) && place.regular ? pread(handle, buffer, count, place.position)
                                               : read(handle, buffer, count);
    });
    return moved_or_failure(n, POSIX_READ, handle, carry);
}

// A write of nothing sets the length to the current position, as DOS does.
static uint16_t truncate_here(int fd, bool* carry) {
    bool known = placed(fd) && place.seekable;
    off_t position = known ? place.position : lseek(fd, 0, SEEK_CUR);
    if (position < 0 || retry_on_eintr([=] { return ftruncate(fd, position); }) < 0) {
        return fail(carry, posix_dos_handle_error(forget(fd), POSIX_WRITE, fd));
    }
    if (place.fd == fd && !known) {
        place.placed = place.seekable = true;
        moved_to(position);
    }
    if (place.fd == fd && place.sized) {
        place.size = position;
    }
    *carry = false;
    return 0;
}

uint16_t dos_write_file(uint16_t handle, const void* buffer, uint16_t count, bool* carry) {
    if (count == 0) {
        return truncate_here(handle, carry);
    }
    ssize_t n = retry_on_eintr([&] {
        return placed(handle) && place.regular ? pwrite(handle, buffer, count, place.position)
                                               : write(handle, buffer, count);
    });
    return moved_or_failure(n, POSIX_WRITE, handle, carry);
}

// Where a move of a regular file lands without asking the kernel: from a base it knows, to a
// position from 0 to `reach`, which lseek would return as it is. False where the kernel must
// answer: before the start, beyond what it has shown, from an end it may have moved.
static bool move_here(int fd, int method, int32_t offset, off_t* target) {
    if (!placed(fd) || !place.regular || (method == SEEK_END && !place.sized)) {
        return false;
    }
    off_t base = method == SEEK_SET ? 0 : method == SEEK_CUR ? place.position : place.size;
    if (offset >= 0 ? base > place.reach - offset : base < -static_cast<off_t>(offset)) {
        return false;
    }
    *target = base + offset;
    return *target <= place.reach;
}

uint32_t dos_move_file_pointer(uint16_t handle, uint8_t method, uint16_t offset_high,
                               uint16_t offset_low, bool* carry) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (method > 2) {
        return fail(carry, DOS_INVALID_FUNCTION);
    }
    // Widened to the host's 64-bit positions: a file over 4 GiB is cut where it should be.
    int32_t offset = static_cast<int32_t>((static_cast<uint32_t>(offset_high) << 16) | offset_low);
    off_t position;
    if (move_here(handle, whence[method], offset, &position)) {
        place.position = position;
        place.behind = true;
        *carry = false;
        return static_cast<uint32_t>(position);
    }
    if (place.fd == handle && method == 1) {
        hand_back();
    }
    position = lseek(handle, static_cast<off_t>(offset), whence[method]);
    if (position < 0) {
        return fail(carry, posix_dos_error(forget(handle), POSIX_MOVE, nullptr));
    }
    if (place.fd == handle) {
        place.placed = place.seekable = true;
        place.behind = false;
        moved_to(position);
        if (method == 2) {
            off_t end = position - offset;
            place.reach = end > place.reach ? end : place.reach;
            // The lease keeps writers out, so the end stays where it is now.
            place.sized = handle == leased_fd;
            place.size = end;
        }
    }
    *carry = false;
    return static_cast<uint32_t>(position);
}

uint16_t dos_close_file(uint16_t handle, bool* carry) {
    // The close drops the lease.
    if (handle == leased_fd) {
        leased_fd = -1;
    }
    if (place.fd == handle) {
        place = Place{};
    }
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

// What an fstat of the handle tells of its file besides what it was asked for.
static int status_of(int fd, struct stat* info) {
    if (fstat(fd, info) < 0) {
        return forget(fd);
    }
    if (place.fd == fd && S_ISREG(info->st_mode)) {
        place.regular = place.seekable = true;
        if (info->st_size > place.reach) {
            place.reach = info->st_size;
        }
        if (fd == leased_fd) {
            place.sized = true;
            place.size = info->st_size;
        }
    }
    return 0;
}

uint16_t dos_get_file_times(uint16_t handle, FileTimes* times, bool* carry) {
    struct stat info;
    int err = status_of(handle, &info);
    if (err != 0) {
        return fail(carry, posix_dos_error(err, POSIX_ATTRIBUTES, nullptr));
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
        return fail(carry, posix_dos_error(forget(handle), POSIX_ATTRIBUTES, nullptr));
    }
    *carry = false;
    return 0;
}

// Device and inode: every name of a file leads to them.
uint16_t dos_file_identity(const char*, uint16_t handle, FileIdentity* identity, bool* carry) {
    struct stat info;
    int err = status_of(handle, &info);
    if (err != 0) {
        return fail(carry, posix_dos_error(err, POSIX_ATTRIBUTES, nullptr));
    }
    *identity = FileIdentity{};
    uint64_t device = info.st_dev;
    uint64_t inode = info.st_ino;
    memcpy(identity->bytes, &device, sizeof device);
    memcpy(identity->bytes + sizeof device, &inode, sizeof inode);
    *carry = false;
    return 0;
}
