// The file services over the POSIX backend, where files may exceed what 32 bits can count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "lib/file.hpp"
#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"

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

// A file of its own in a directory of its own, removed at the end.
class PosixReadWrite : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(nullptr, mkdtemp(directory));
        path = std::string(directory) + "/file";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void TearDown() override {
        EXPECT_EQ(0, unlink(path.c_str()));
        EXPECT_EQ(0, rmdir(directory));
    }
    char directory[32] = "/tmp/eoftrim-files-XXXXXX";
    std::string path;
};

// The lock belongs to the open file, not to the process: a job routine that opens one file
// twice would wait on itself, so the second open gives up. It must not break its own lease
// either: that open would wait in the kernel until the lease is taken back (45 s by default).
TEST_F(PosixReadWrite, SecondReadWriteOpenOfOneFileIsASharingViolation) {
    // A kernel's wait far beyond the open's own bound ends the test.
    alarm(30);
    Status status;
    FileHandle first = file_open(path.c_str(), OPEN_READ_WRITE, &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(F_WRLCK, fcntl(first, F_GETLEASE));
    file_open(path.c_str(), OPEN_READ_WRITE, &status);
    EXPECT_EQ(DOS_SHARING_VIOLATION, status);
    EXPECT_EQ(F_UNLCK, fcntl(first, F_GETLEASE)) << "an open drops the lease first";
    FileHandle reader = file_open(path.c_str(), OPEN_READ, &status);
    EXPECT_EQ(0, status) << "a read-only open takes no lock";
    file_close(reader, &status);
    file_close(first, &status);
    FileHandle again = file_open(path.c_str(), OPEN_READ_WRITE, &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(F_WRLCK, fcntl(again, F_GETLEASE));
    file_close(again, &status);
    alarm(0);
}

// While this process has the file open elsewhere, no lease can be had: the open fails in the
// end, and leaves nothing open.
TEST_F(PosixReadWrite, FileOpenElsewhereIsASharingViolation) {
    int other = open(path.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    Status status;
    file_open(path.c_str(), OPEN_READ_WRITE, &status);
    EXPECT_EQ(DOS_SHARING_VIOLATION, status);
    EXPECT_EQ(other + 1, dup(other)) << "the failed open left its descriptor open";
    close(other + 1);
    close(other);
}

// The lease is held from the open to the first service that may wait on another process; the
// handle keeps its lock.
TEST_F(PosixReadWrite, LeaseIsDroppedBeforeAServiceThatMayWait) {
    static const struct {
        const char* service;
        void (*call)();
    } services[] = {
        {"Display String", [] { dos_display_string("$"); }},
        {"Teletype Output", [] { bios_teletype_output('\r'); }},
        {"another open",
         [] {
             Status status;
             FileHandle other = file_open("/dev/null", OPEN_READ, &status);
             ASSERT_EQ(0, status);
             file_close(other, &status);
         }},
    };
    for (const auto& service : services) {
        Status status;
        FileHandle handle = file_open(path.c_str(), OPEN_READ_WRITE, &status);
        ASSERT_EQ(0, status);
        ASSERT_EQ(F_WRLCK, fcntl(handle, F_GETLEASE));
        service.call();
        EXPECT_EQ(F_UNLCK, fcntl(handle, F_GETLEASE)) << service.service;
        int probe = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(probe, 0) << service.service << ": lease still held";
        EXPECT_EQ(-1, flock(probe, LOCK_EX | LOCK_NB)) << service.service << ": lock lost";
        close(probe);
        file_close(handle, &status);
    }
}

} // namespace
