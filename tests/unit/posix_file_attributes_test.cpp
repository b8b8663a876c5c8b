// A file's times and identity through the POSIX backend, on real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/file.hpp"
#include "platform/dos_errors.hpp"

namespace {

// Gives each test a new directory with two empty files, `path` and `other`, and removes it
// afterwards along with any links a test has added.
class PosixAttributes : public ::testing::Test {
  protected:
    void SetUp() override {
        // This must come before the paths are built, since mkdtemp writes the final name into
        // `directory`.
        ASSERT_NE(nullptr, mkdtemp(directory));
        // mkdtemp creates the directory with mode 0700, which a child running as another user
        // could not search.
        ASSERT_EQ(0, chmod(directory, 0755)) << "for the test's unprivileged child";
        path = std::string(directory) + "/file";
        other = std::string(directory) + "/other";
        for (const std::string& name : {path, other}) {
            // Mode 0644 lets another user open the file for reading but not own or write it, which
            // the access test relies on when run as root.
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }

    void TearDown() override {
        std::string command = std::string("rm -rf ") + directory;
        EXPECT_EQ(0, system(command.c_str()));
    }

    // A test may open at most eight files this way, the size of `handles_opened`; the identity
    // test uses six.
    FileHandle open_file(const std::string& name, uint8_t mode = OPEN_READ) {
        Status status;
        FileHandle handle = file_open(name.c_str(), mode, &status);
        EXPECT_EQ(0, status) << name;
        handles_opened[open_count++] = handle;
        return handle;
    }

    FileIdentity identity_of(const std::string& name) {
        FileIdentity identity;
        // Starts as an error, so a 0 proves that the call reported success itself.
        Status status = DOS_GENERAL_FAILURE;
        file_identity(name.c_str(), open_file(name), &identity, &status);
        EXPECT_EQ(0, status) << name;
        return identity;
    }

    char directory[32] = "/tmp/eoftrim-attributes-XXXXXX";
    std::string path;
    std::string other;
    FileHandle handles_opened[8] = {};
    int open_count = 0;
};

TEST_F(PosixAttributes, TimesAreTheInodesToTheNanosecondAndASetIsReadBackExactly) {
    // The seconds 0x123456789 need more than 32 bits, and 999999999 is the largest nanosecond
    // count, so a truncated or rounded time would show.
    const struct timespec set[2] = {{1000000001, 999999999}, {0x123456789, 5}}; // access, mod
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), set, 0));
    FileHandle handle = open_file(path);
    FileTimes times;
    Status status = DOS_GENERAL_FAILURE;
    file_get_times(handle, &times, &status);
    ASSERT_EQ(0, status);
    // The words hold the modification seconds, low half first, then its nanoseconds, then the
    // access time in the same way, and two zeros. 0x123456789 splits into 0x23456789 and 0x1.
    const uint32_t expected[8] = {0x23456789, 0x1, 5, 1000000001, 0, 999999999, 0, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(expected[i], times.words[i]) << "word " << i;
    }

    // Onto the other file, through a handle opened for reading: the owner may.
    file_set_times(open_file(other), &times, &status);
    ASSERT_EQ(0, status);
    struct stat info;
    // Read straight from the host, so the check does not depend on file_get_times agreeing with
    // file_set_times.
    ASSERT_EQ(0, stat(other.c_str(), &info));
    EXPECT_EQ(0x123456789, info.st_mtim.tv_sec);
    EXPECT_EQ(5, info.st_mtim.tv_nsec);
    EXPECT_EQ(1000000001, info.st_atim.tv_sec);
    EXPECT_EQ(999999999, info.st_atim.tv_nsec);
}

// Root may set any file's times (CAP_FOWNER): the refusal is shown by a child that has
// dropped to nobody, on a file of root's.
TEST_F(PosixAttributes, SettingTheTimesOfAnotherUsersFileIsAccessDenied) {
    std::string foreign = path;
    // Root uses its own file from SetUp and drops its rights in the child. Any other user cannot
    // do that and needs a readable file that already belongs to someone else.
    if (geteuid() != 0) {
        foreign = "/etc/passwd";
        struct stat info;
        if (stat(foreign.c_str(), &info) != 0 || info.st_uid == geteuid()) {
            GTEST_SKIP() << "no file of another user to try";
        }
    }
    // The privileges are dropped in a child so that the parent keeps its own for TearDown and the
    // later tests.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // All three user IDs are changed, so no saved ID is left through which root's rights could
        // return.
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) {
            // _exit leaves without running the parent's cleanup a second time. Codes 100 to 102
            // tell which preparation failed and appear in the parent's comparison.
            _exit(100);
        }
        Status status;
        FileHandle handle = file_open(foreign.c_str(), OPEN_READ, &status);
        if (status != 0) {
            _exit(101);
        }
        FileTimes times;
        // The child tries to set the times it has just read, so a set that wrongly succeeded would
        // still leave the file's times as they were.
        file_get_times(handle, &times, &status);
        if (status != 0) {
            _exit(102);
        }
        file_set_times(handle, &times, &status);
        // The DOS code travels to the parent as the exit status, which carries only its low eight
        // bits.
        _exit(status);
    }
    int wait_status = 0;
    ASSERT_EQ(child, waitpid(child, &wait_status, 0));
    // WEXITSTATUS has a meaning only for a child that exited, not for one killed by a signal.
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(DOS_ACCESS_DENIED, WEXITSTATUS(wait_status));
}

TEST_F(PosixAttributes, IdentityIsOneForEveryNameOfAFileAndAnotherForAnotherFile) {
    ASSERT_EQ(0, link(path.c_str(), (std::string(directory) + "/hard").c_str()));
    // The target is relative to the link's own directory, so "file" is the file behind `path`.
    ASSERT_EQ(0, symlink("file", (std::string(directory) + "/soft").c_str()));
    FileIdentity file = identity_of(path);
    FileIdentity again = identity_of(path);
    FileIdentity hard = identity_of(std::string(directory) + "/hard");
    FileIdentity soft = identity_of(std::string(directory) + "/soft");
    FileIdentity through_dot = identity_of(std::string(directory) + "/./file");
    FileIdentity different = identity_of(other);
    EXPECT_TRUE(file_same_identity(&file, &again)) << "the same name twice";
    EXPECT_TRUE(file_same_identity(&file, &hard)) << "a hard link";
    EXPECT_TRUE(file_same_identity(&file, &soft)) << "a symbolic link";
    EXPECT_TRUE(file_same_identity(&file, &through_dot)) << "another spelling";
    EXPECT_FALSE(file_same_identity(&file, &different)) << "another file";
    // The comparison covers all bytes, so those after the first 16 must be cleared, or two
    // identities of one file could differ. identity_of passes an uninitialised structure, so the
    // zeros have to come from the call.
    for (size_t i = 16; i < sizeof file.bytes; ++i) {
        ASSERT_EQ(0, file.bytes[i]) << "byte " << i << " past the device and the inode";
    }
}

TEST_F(PosixAttributes, EveryCallOnAClosedHandleIsAnInvalidHandle) {
    FileHandle handle = open_file(path);
    Status status;
    // No file is opened after this, because a new descriptor could receive the same number and
    // make the old handle valid again.
    file_close(handle, &status);
    // Zeroed because the failing get need not fill it, and the set below takes it as input.
    FileTimes times{};
    FileIdentity identity;
    file_get_times(handle, &times, &status);
    EXPECT_EQ(DOS_INVALID_HANDLE, status);
    file_set_times(handle, &times, &status);
    EXPECT_EQ(DOS_INVALID_HANDLE, status);
    file_identity(path.c_str(), handle, &identity, &status);
    EXPECT_EQ(DOS_INVALID_HANDLE, status);
}

} // namespace
