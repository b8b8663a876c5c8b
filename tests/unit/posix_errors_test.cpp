// The POSIX backend's errno table, the one place where host errors become DOS codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_errors.hpp"
#include "platform/posix/posix.hpp"

namespace {

struct ErrnoCase {
    int err;
    PosixCall call;
    uint16_t code;
};

class ErrnoTable : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoTable, TranslatesToTheDosCode) {
    EXPECT_EQ(GetParam().code, posix_dos_error(GetParam().err, GetParam().call, nullptr))
        << "errno " << GetParam().err << ", call " << GetParam().call;
}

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
    char directory[] = "/tmp/eoftrim-errors-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    std::string base = directory;

    EXPECT_EQ(DOS_FILE_NOT_FOUND, posix_dos_error(ENOENT, POSIX_OPEN, "missing.txt"));
    EXPECT_EQ(DOS_FILE_NOT_FOUND, posix_dos_error(ENOENT, POSIX_OPEN, (base + "/x").c_str()));
    EXPECT_EQ(DOS_FILE_NOT_FOUND, posix_dos_error(ENOENT, POSIX_OPEN, "/missing-at-the-root"));
    EXPECT_EQ(DOS_PATH_NOT_FOUND,
              posix_dos_error(ENOENT, POSIX_OPEN, (base + "/no-dir/x").c_str()));
    EXPECT_EQ(DOS_PATH_NOT_FOUND,
              posix_dos_error(ENOENT, POSIX_OPEN, (std::string(5000, 'd') + "/x").c_str()));

    EXPECT_EQ(0, rmdir(directory));
}

} // namespace
