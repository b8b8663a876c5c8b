// The POSIX backend's errno table, the one place where host errors become DOS codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_errors.hpp"
#include "platform/posix/posix.hpp"

namespace {

// One row of the table. The call is part of the key because one errno can mean different DOS
// codes: EIO is a read fault on a read, a write fault on a write or close, and a general failure
// on an open.
struct ErrnoCase {
    int err;
    PosixCall call;
    uint16_t code;
};

class ErrnoTable : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoTable, TranslatesToTheDosCode) {
    // No path is given, so ENOENT has no row here: its translation depends on the path and has its
    // own test below.
    EXPECT_EQ(GetParam().code, posix_dos_error(GetParam().err, GetParam().call, nullptr))
        << "errno " << GetParam().err << ", call " << GetParam().call;
}

// Pairs that share an errno pin down the dependence on the call: EINVAL is a seek error for a move
// but a general failure for a write, and EWOULDBLOCK is a sharing violation only for an open.
INSTANTIATE_TEST_SUITE_P(Rows, ErrnoTable,
                         ::testing::Values(ErrnoCase{ENOTDIR, POSIX_OPEN, DOS_PATH_NOT_FOUND},
                                           ErrnoCase{ELOOP, POSIX_OPEN, DOS_PATH_NOT_FOUND},
                                           ErrnoCase{ENAMETOOLONG, POSIX_OPEN, DOS_PATH_NOT_FOUND},
                                           ErrnoCase{EMFILE, POSIX_OPEN, DOS_TOO_MANY_OPEN_FILES},
                                           ErrnoCase{ENFILE, POSIX_OPEN, DOS_TOO_MANY_OPEN_FILES},
                                           ErrnoCase{EACCES, POSIX_OPEN, DOS_ACCESS_DENIED},
                                           ErrnoCase{EPERM, POSIX_OPEN, DOS_ACCESS_DENIED},
                                           ErrnoCase{EISDIR, POSIX_OPEN, DOS_ACCESS_DENIED},
                                           ErrnoCase{ETXTBSY, POSIX_OPEN, DOS_ACCESS_DENIED},
                                           ErrnoCase{EBUSY, POSIX_OPEN, DOS_ACCESS_DENIED},
                                           ErrnoCase{EROFS, POSIX_OPEN, DOS_WRITE_PROTECTED},
                                           ErrnoCase{EBADF, POSIX_READ, DOS_INVALID_HANDLE},
                                           ErrnoCase{ENOMEM, POSIX_OPEN, DOS_INSUFFICIENT_MEMORY},
                                           ErrnoCase{EINVAL, POSIX_MOVE, DOS_SEEK_ERROR},
                                           ErrnoCase{ESPIPE, POSIX_MOVE, DOS_SEEK_ERROR},
                                           ErrnoCase{EOVERFLOW, POSIX_MOVE, DOS_SEEK_ERROR},
                                           ErrnoCase{EINVAL, POSIX_WRITE, DOS_GENERAL_FAILURE},
                                           ErrnoCase{EIO, POSIX_READ, DOS_READ_FAULT},
                                           ErrnoCase{EIO, POSIX_WRITE, DOS_WRITE_FAULT},
                                           ErrnoCase{EIO, POSIX_CLOSE, DOS_WRITE_FAULT},
                                           ErrnoCase{EFBIG, POSIX_WRITE, DOS_WRITE_FAULT},
                                           ErrnoCase{ENOSPC, POSIX_WRITE, DOS_DISK_FULL},
                                           ErrnoCase{EDQUOT, POSIX_WRITE, DOS_DISK_FULL},
                                           ErrnoCase{EWOULDBLOCK, POSIX_OPEN,
                                                     DOS_SHARING_VIOLATION},
                                           ErrnoCase{EWOULDBLOCK, POSIX_READ, DOS_GENERAL_FAILURE},
                                           ErrnoCase{EXDEV, POSIX_OPEN, DOS_GENERAL_FAILURE},
                                           ErrnoCase{EIO, POSIX_OPEN, DOS_GENERAL_FAILURE}));

// A missing file is "file not found" where its directory exists, "path not found" where not.
TEST(ErrnoTableMissingFile, DependsOnTheDirectory) {
    // A writable array, because mkdtemp replaces the X's in place.
    char directory[] = "/tmp/eoftrim-errors-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    std::string base = directory;

    // A name without a slash belongs to the current directory, which exists, so it is the file
    // that is missing. The same holds for the next two names, whose directories are the new one
    // and the root.
    EXPECT_EQ(DOS_FILE_NOT_FOUND, posix_dos_error(ENOENT, POSIX_OPEN, "missing.txt"));
    EXPECT_EQ(DOS_FILE_NOT_FOUND, posix_dos_error(ENOENT, POSIX_OPEN, (base + "/x").c_str()));
    EXPECT_EQ(DOS_FILE_NOT_FOUND, posix_dos_error(ENOENT, POSIX_OPEN, "/missing-at-the-root"));
    EXPECT_EQ(DOS_PATH_NOT_FOUND,
              posix_dos_error(ENOENT, POSIX_OPEN, (base + "/no-dir/x").c_str()));
    // A directory name of 5000 characters is longer than Linux accepts in a path, so it cannot
    // exist and counts as a missing directory.
    EXPECT_EQ(DOS_PATH_NOT_FOUND,
              posix_dos_error(ENOENT, POSIX_OPEN, (std::string(5000, 'd') + "/x").c_str()));

    // rmdir only removes an empty directory, so this also shows that the lookups created nothing
    // in it.
    EXPECT_EQ(0, rmdir(directory));
}

// A call that the descriptor's access mode forbids is "access denied", as on DOS; other
// failures of the same errno keep their translation. Each case makes the host call fail.
struct HandleCase {
    const char* what;
    int access; // for open(2); -1: a descriptor that has been closed
    bool fifo;  // a FIFO, which cannot be truncated, instead of a regular file
    PosixCall call;
    bool cut; // the write of nothing: ftruncate
    uint16_t code;
};

class HandleErrors : public ::testing::TestWithParam<HandleCase> {};

// Makes a real host call fail and passes its errno to the translation together with the
// descriptor. The errno alone is not enough: a write gives EBADF both on a read-only descriptor
// and on a closed one, yet the first must become "access denied" and the second "invalid handle".
TEST_P(HandleErrors, TranslateByTheDescriptorsMode) {
    const HandleCase& c = GetParam();
    char directory[] = "/tmp/eoftrim-handles-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    std::string path = std::string(directory) + "/f";
    if (c.fifo) {
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    } else {
        // The file can stay empty, since the calls under test are refused before any data matters.
        FILE* file = fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, file);
        ASSERT_EQ(0, fclose(file));
    }
    // O_NONBLOCK keeps the FIFO from making the test wait for a peer. The closed-descriptor rows
    // open for reading first, only to obtain a number that was valid.
    int fd = open(path.c_str(), (c.access < 0 ? O_RDONLY : c.access) | O_NONBLOCK);
    ASSERT_LE(0, fd);
    if (c.access < 0) {
        // Nothing may be opened between this close and the call below: the lowest free number is
        // handed out again, and the call could then succeed on another file.
        ASSERT_EQ(0, close(fd));
    }
    char byte = 'x';
    // The cut is a separate host call because write(2) with no bytes does not shorten a file;
    // ftruncate does what a DOS write of zero bytes does.
    ssize_t result = c.call == POSIX_READ ? read(fd, &byte, 1)
                     : c.cut              ? ftruncate(fd, 0)
                                          : write(fd, &byte, 1);
    // Saved at once, because the assertion and the calls after it may change errno.
    int err = errno;
    // If the host call succeeded, errno would be stale and the translation below would test
    // nothing.
    ASSERT_EQ(-1, result) << c.what;
    EXPECT_EQ(c.code, posix_dos_handle_error(err, c.call, fd)) << c.what << ", errno " << err;
    // In the closed-descriptor rows the number is no longer the test's own, so it is not closed
    // again.
    if (c.access >= 0) {
        close(fd);
    }
    unlink(path.c_str());
    rmdir(directory);
}

// On Linux both cuts fail with EINVAL, but only the read-only descriptor forbids the call by its
// mode. The FIFO is open for both directions, so its error keeps the general translation.
INSTANTIATE_TEST_SUITE_P(Cases, HandleErrors,
                         ::testing::Values(HandleCase{"write on a read-only descriptor", O_RDONLY,
                                                      false, POSIX_WRITE, false, DOS_ACCESS_DENIED},
                                           HandleCase{"cut on a read-only descriptor", O_RDONLY,
                                                      false, POSIX_WRITE, true, DOS_ACCESS_DENIED},
                                           HandleCase{"read on a write-only descriptor", O_WRONLY,
                                                      false, POSIX_READ, false, DOS_ACCESS_DENIED},
                                           HandleCase{"read on a closed descriptor", -1, false,
                                                      POSIX_READ, false, DOS_INVALID_HANDLE},
                                           HandleCase{"write on a closed descriptor", -1, false,
                                                      POSIX_WRITE, false, DOS_INVALID_HANDLE},
                                           HandleCase{"cut of a FIFO open for both", O_RDWR, true,
                                                      POSIX_WRITE, true, DOS_GENERAL_FAILURE}));

} // namespace
