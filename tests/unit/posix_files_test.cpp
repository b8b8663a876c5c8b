// The file services over the POSIX backend, where files may exceed what 32 bits can count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "lib/file.hpp"
#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/posix/posix.hpp"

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

// One step on a handle: a move from the start, the current position or the end ('S', 'C',
// 'E') by `n`; a read of `n` bytes ('R'), one into an address the kernel refuses ('F'); a
// write of `bytes` ('W'), a cut ('T'); the identity ('I'), whose fstat tells the size.
struct Step {
    char op;
    int32_t n;
    const char* bytes;
};

struct Answer {
    Status status;
    uint32_t value;
    std::string read;
    bool operator==(const Answer& other) const {
        return status == other.status && value == other.value && read == other.read;
    }
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << "status " << a.status << " value " << a.value << " read \"" << a.read << "\"";
}

// What the kernel answers to the step on its own descriptor, each call as it is asked: the
// backend must answer the same, whatever it answers without asking.
Answer kernel_answer(int fd, const Step& step) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    Answer a{0, 0, ""};
    char buffer[16];
    ssize_t n = 0;
    switch (step.op) {
    case 'S':
    case 'C':
    case 'E': {
        off_t position = lseek(fd, step.n, whence[step.op == 'S' ? 0 : step.op == 'C' ? 1 : 2]);
        if (position < 0) {
            return {posix_dos_error(errno, POSIX_MOVE, nullptr), 0, ""};
        }
        a.value = static_cast<uint32_t>(position);
        return a;
    }
    case 'R':
    case 'F':
        n = read(fd, step.op == 'R' ? buffer : reinterpret_cast<char*>(1), step.n);
        if (n < 0) {
            return {posix_dos_handle_error(errno, POSIX_READ, fd), 0, ""};
        }
        a.value = static_cast<uint32_t>(n);
        a.read.assign(buffer, static_cast<size_t>(n));
        return a;
    case 'W':
        n = write(fd, step.bytes, strlen(step.bytes));
        a.value = static_cast<uint32_t>(n);
        return a;
    case 'T':
        EXPECT_EQ(0, ftruncate(fd, lseek(fd, 0, SEEK_CUR)));
        return a;
    default:
        return a;
    }
}

Answer backend_answer(FileHandle handle, const Step& step) {
    Answer a{0, 0, ""};
    char buffer[16];
    FileIdentity identity;
    switch (step.op) {
    case 'S':
    case 'C':
    case 'E': {
        uint32_t offset = static_cast<uint32_t>(step.n);
        uint8_t method = step.op == 'S'   ? SEEK_FROM_START
                         : step.op == 'C' ? SEEK_FROM_CURRENT
                                          : SEEK_FROM_END;
        a.value = file_seek(handle, method, static_cast<uint16_t>(offset >> 16),
                            static_cast<uint16_t>(offset & 0xFFFF), &a.status);
        break;
    }
    case 'R':
    case 'F':
        a.value = file_read(handle, step.op == 'R' ? buffer : reinterpret_cast<char*>(1),
                            static_cast<uint16_t>(step.n), &a.status);
        if (a.status == 0) {
            a.read.assign(buffer, a.value);
        }
        break;
    case 'W':
        a.value =
            file_write(handle, step.bytes, static_cast<uint16_t>(strlen(step.bytes)), &a.status);
        break;
    case 'T':
        a.value = file_write(handle, "", 0, &a.status);
        break;
    case 'I':
        file_identity("", handle, &identity, &a.status);
        break;
    }
    if (a.status != 0) {
        a.value = 0;
    }
    return a;
}

struct Steps {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Steps& s, std::ostream* out) { *out << s.name; }

class PosixPositions : public PosixReadWrite, public testing::WithParamInterface<Steps> {};

// The backend keeps the handle's position, and while it holds the lease the file's size, and
// answers from them where it can: moves, reads, writes and cuts answer as the kernel does,
// from before the start to beyond 4 GiB, and after a failure.
TEST_P(PosixPositions, AnswerAsTheKernelDoes) {
    std::string reference = path + ".kernel";
    for (const std::string& name : {path, reference}) {
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(10, write(fd, "0123456789", 10));
        close(fd);
    }
    int kernel = open(reference.c_str(), O_RDWR);
    ASSERT_GE(kernel, 0);
    Status status;
    FileHandle handle = file_open(path.c_str(), OPEN_READ_WRITE, &status);
    ASSERT_EQ(0, status);
    ASSERT_EQ(F_WRLCK, fcntl(handle, F_GETLEASE));
    int index = 0;
    for (const Step& step : GetParam().steps) {
        EXPECT_EQ(kernel_answer(kernel, step), backend_answer(handle, step))
            << "step " << index << " '" << step.op << "' " << step.n;
        ++index;
    }
    file_close(handle, &status);
    EXPECT_EQ(0, status);
    close(kernel);
    std::string contents[2];
    for (int i = 0; i < 2; ++i) {
        int fd = open((i == 0 ? path : reference).c_str(), O_RDONLY);
        char buffer[64];
        ssize_t n = read(fd, buffer, sizeof buffer);
        contents[i].assign(buffer, static_cast<size_t>(n > 0 ? n : 0));
        close(fd);
    }
    EXPECT_EQ(contents[1], contents[0]);
    EXPECT_EQ(0, unlink(reference.c_str()));
}

const std::vector<Step> MOVES = {
    {'S', 3, ""},  {'C', 2, ""},   {'C', 0, ""}, {'C', -4, ""},  {'R', 1, ""}, {'E', 0, ""},
    {'E', -1, ""}, {'R', 1, ""},   {'E', 5, ""}, {'R', 1, ""},   {'S', 2, ""}, {'S', -1, ""},
    {'R', 1, ""},  {'C', -5, ""},  {'R', 1, ""}, {'E', -11, ""}, {'R', 1, ""}, {'E', -10, ""},
    {'R', 16, ""}, {'C', -16, ""}, {'C', 0, ""},
};

std::vector<Step> after_identity(std::vector<Step> steps) {
    steps.insert(steps.begin(), Step{'I', 0, ""});
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosixPositions,
    testing::Values(Steps{"moves", MOVES},
                    Steps{"moves_with_the_size_known", after_identity(MOVES)},
                    Steps{"beyond_4g",
                          {{'I', 0, ""},
                           {'S', 0x7FFFFFFF, ""},
                           {'C', 0x7FFFFFFF, ""},
                           {'C', 2, ""},
                           {'R', 1, ""},
                           {'C', -4, ""},
                           {'C', 0, ""},
                           {'E', 0, ""},
                           {'C', 0x7FFFFFFF, ""},
                           {'S', 4, ""}}},
                    Steps{"cuts_and_writes",
                          {{'I', 0, ""},
                           {'S', 4, ""},
                           {'T', 0, ""},
                           {'E', 0, ""},
                           {'C', 0, ""},
                           {'W', 0, "xy"},
                           {'E', 0, ""},
                           {'E', -1, ""},
                           {'R', 1, ""},
                           {'S', 1, ""},
                           {'T', 0, ""},
                           {'E', 0, ""},
                           {'R', 1, ""},
                           {'S', 20, ""},
                           {'W', 0, "z"},
                           {'E', 0, ""},
                           {'E', -21, ""},
                           {'R', 16, ""}}},
                    Steps{"after_a_failed_read",
                          {{'I', 0, ""},
                           {'S', 3, ""},
                           {'F', 4, ""},
                           {'C', 0, ""},
                           {'R', 2, ""},
                           {'E', -2, ""},
                           {'F', 1, ""},
                           {'R', 2, ""},
                           {'C', 0, ""}}},
                    Steps{"a_failed_read_first",
                          {{'F', 4, ""}, {'C', 0, ""}, {'R', 3, ""}, {'T', 0, ""}}}),
    [](const testing::TestParamInfo<Steps>& info) { return info.param.name; });

} // namespace
