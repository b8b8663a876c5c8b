// The file services over the POSIX backend, where files may exceed what 32 bits can count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "lib/file.hpp"
#include "platform/dos_errors.hpp"

namespace {

TEST(PosixFiles, PositionAbove4GiBComesBackModulo2To32WhileThePointerStaysExact) {
    char directory[] = "/tmp/eoftrim-files-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    std::string path = std::string(directory) + "/sparse";
    const off_t size = (off_t{1} << 32) + 5;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, pwrite(fd, "z", 1, size - 1));
    close(fd);

    Status status;
    FileHandle handle = file_open(path.c_str(), OPEN_READ, &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(4u, file_seek(handle, SEEK_FROM_END, 0xFFFF, 0xFFFF, &status));
    EXPECT_EQ(0, status);
    char byte = 0;
    EXPECT_EQ(1, file_read(handle, &byte, 1, &status));
    EXPECT_EQ('z', byte) << "the read came from the end of the file, not from position 4";
    file_close(handle, &status);

    EXPECT_EQ(0, unlink(path.c_str()));
    EXPECT_EQ(0, rmdir(directory));
}

// The lock belongs to the open file, not to the process: a job routine that opens one file
// twice would wait on itself, so the second open gives up.
TEST(PosixFiles, SecondReadWriteOpenOfOneFileIsASharingViolation) {
    char directory[] = "/tmp/eoftrim-files-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    std::string path = std::string(directory) + "/twice";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);

    Status status;
    FileHandle first = file_open(path.c_str(), OPEN_READ_WRITE, &status);
    ASSERT_EQ(0, status);
    file_open(path.c_str(), OPEN_READ_WRITE, &status);
    EXPECT_EQ(DOS_SHARING_VIOLATION, status);
    file_open(path.c_str(), OPEN_READ, &status);
    EXPECT_EQ(0, status) << "a read-only open takes no lock";
    file_close(first, &status);
    FileHandle again = file_open(path.c_str(), OPEN_READ_WRITE, &status);
    EXPECT_EQ(0, status);
    file_close(again, &status);

    EXPECT_EQ(0, unlink(path.c_str()));
    EXPECT_EQ(0, rmdir(directory));
}

} // namespace
