#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/dos_errors.hpp"
#include "platform/posix/posix.hpp"

// Whether the directory that would hold `path` exists.
static bool parent_directory_exists(const char* path) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        return true;
    }
    char directory[4096];
    size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= sizeof directory) {
        return false;
    }
    memcpy(directory, path, length);
    directory[length] = '\0';
    // An open of the directory itself rather than stat, which would link musl's fstatat.
    int fd = openat(AT_FDCWD, directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

uint16_t posix_dos_error(int err, PosixCall call, const char* path) {
    switch (err) {
    case ENOENT:
        if (call == POSIX_OPEN && path != nullptr && !parent_directory_exists(path)) {
            return DOS_PATH_NOT_FOUND;
        }
        return DOS_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return DOS_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
        return DOS_ACCESS_DENIED;
    case EROFS:
        return DOS_WRITE_PROTECTED;
    case EBADF:
        return DOS_INVALID_HANDLE;
    case ENOMEM:
        return DOS_INSUFFICIENT_MEMORY;
    case EINVAL:
    case ESPIPE:
    case EOVERFLOW:
        return call == POSIX_MOVE ? DOS_SEEK_ERROR : DOS_GENERAL_FAILURE;
    case EIO:
        if (call == POSIX_READ) {
            return DOS_READ_FAULT;
        }
        return call == POSIX_WRITE || call == POSIX_CLOSE ? DOS_WRITE_FAULT : DOS_GENERAL_FAILURE;
    case EFBIG:
        return DOS_WRITE_FAULT;
    case EWOULDBLOCK: // the lock of a read-write open, still held by another
        return call == POSIX_OPEN ? DOS_SHARING_VIOLATION : DOS_GENERAL_FAILURE;
    case ENOSPC:
    case EDQUOT:
        return DOS_DISK_FULL;
    default:
        return DOS_GENERAL_FAILURE;
    }
}

// Linux refuses a read or a write through a descriptor opened without that access with EBADF
// (a truncation with EINVAL); DOS says access denied, and callers rely on DOS's answer. The
// descriptor's mode is asked only once the call has failed.
uint16_t posix_dos_handle_error(int err, PosixCall call, int fd) {
    bool maybe_wrong_mode = (call == POSIX_READ && err == EBADF) ||
                            (call == POSIX_WRITE && (err == EBADF || err == EINVAL));
    if (maybe_wrong_mode) {
        int flags = fcntl(fd, F_GETFL);
        int refused = call == POSIX_READ ? O_WRONLY : O_RDONLY;
        if (flags >= 0 && (flags & O_ACCMODE) == refused) {
            return DOS_ACCESS_DENIED;
        }
    }
    return posix_dos_error(err, call, nullptr);
}
