/*
 * Checks the file services on the simulated platform: open, read, write, seek, close, times and
 * identity. A fixture test starts from a reset simulation holding one three-byte file, makes its
 * calls through the library, and then compares return values, statuses and the simulated file
 * itself. Faults are scheduled per operation and call number, so sim_fail has to run before the
 * calls it counts. The parameterized suite at the end runs one body over three attribute
 * operations.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "lib/file.hpp"
#include "platform/dos_errors.hpp"
#include "platform/sim/sim.hpp"

namespace {

class FileServices : public ::testing::Test {
  protected:
    void SetUp() override {
        // The simulation is reached through free functions and so shared by the tests; the reset
        // must come before the file is stored.
        sim_reset();
        sim_put_file("DATA.TXT", "abc");
    }
};

TEST_F(FileServices, SuccessClearsAStatusThatHeldAnError) {
    // The status is loaded with an error before each call, so a 0 afterwards proves that the call
    // wrote it.
    Status status = DOS_ACCESS_DENIED;
    FileHandle handle = file_open("DATA.TXT", OPEN_READ_WRITE, &status);
    EXPECT_EQ(0, status);

    status = DOS_WRITE_FAULT;
    // Offset 0 from the end of "abc" is position 3. The write below then appends one byte and
    // leaves the position at 4, which is why the read after it gets nothing.
    EXPECT_EQ(3u, file_seek(handle, SEEK_FROM_END, 0, 0, &status));
    EXPECT_EQ(0, status);

    status = DOS_SEEK_ERROR;
    EXPECT_EQ(1, file_write(handle, "d", 1, &status));
    EXPECT_EQ(0, status);

    char byte;
    status = DOS_INVALID_HANDLE;
    EXPECT_EQ(0, file_read(handle, &byte, 1, &status));
    EXPECT_EQ(0, status);

    status = DOS_READ_FAULT;
    file_close(handle, &status);
    EXPECT_EQ(0, status);
}

TEST_F(FileServices, ReadAtTheEndSucceedsWithNothing) {
    Status status;
    FileHandle handle = file_open("DATA.TXT", OPEN_READ_WRITE, &status);
    char buffer[8];
    // The buffer is larger than the file, so the count is short: 3 of 8. The second read starts at
    // the end, where 0 bytes with status 0 is the normal answer, not an error.
    EXPECT_EQ(3, file_read(handle, buffer, sizeof buffer, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, file_read(handle, buffer, sizeof buffer, &status));
    EXPECT_EQ(0, status);
}

TEST_F(FileServices, FailedOpenReturnsTheCodeItReports) {
    Status status = 0;
    FileHandle result = file_open("MISSING.TXT", OPEN_READ_WRITE, &status);
    EXPECT_EQ(DOS_FILE_NOT_FOUND, status);
    // On failure the code takes the place of the handle, so only the status tells a real handle
    // from an error.
    EXPECT_EQ(DOS_FILE_NOT_FOUND, result);
}

TEST_F(FileServices, FailedSeekHasTheCodeInTheLowWord) {
    Status status;
    FileHandle handle = file_open("DATA.TXT", OPEN_READ_WRITE, &status);
    // The two words are the high and low halves of a signed offset: FFFFh:FFF0h is -16, and 3 - 16
    // lies before the start of the file.
    uint32_t result = file_seek(handle, SEEK_FROM_END, 0xFFFF, 0xFFF0, &status);
    EXPECT_EQ(DOS_SEEK_ERROR, status);
    // Only the low word is compared; the test asks nothing of the high word after a failure.
    EXPECT_EQ(DOS_SEEK_ERROR, result & 0xFFFF);
}

TEST_F(FileServices, EveryOperationReportsItsInjectedFault) {
    Status status;
    FileHandle handle = file_open("DATA.TXT", OPEN_READ_WRITE, &status);
    char byte = 'x';
    sim_fail(SIM_READ, 1, DOS_READ_FAULT);
    sim_fail(SIM_WRITE, 1, DOS_WRITE_FAULT);
    sim_fail(SIM_MOVE, 1, DOS_SEEK_ERROR);
    sim_fail(SIM_CLOSE, 1, DOS_INVALID_HANDLE);
    // One open has already happened, so the count of 1 runs from this call: the next open, the
    // last step of the test, is the one that fails.
    sim_fail(SIM_OPEN, 1, DOS_TOO_MANY_OPEN_FILES);

    EXPECT_EQ(DOS_READ_FAULT, file_read(handle, &byte, 1, &status));
    EXPECT_EQ(DOS_READ_FAULT, status);
    EXPECT_EQ(DOS_WRITE_FAULT, file_write(handle, &byte, 1, &status));
    EXPECT_EQ(DOS_WRITE_FAULT, status);
    file_seek(handle, SEEK_FROM_END, 0, 0, &status);
    EXPECT_EQ(DOS_SEEK_ERROR, status);
    file_close(handle, &status);
    EXPECT_EQ(DOS_INVALID_HANDLE, status);
    file_open("DATA.TXT", OPEN_READ_WRITE, &status);
    EXPECT_EQ(DOS_TOO_MANY_OPEN_FILES, status);
    EXPECT_EQ(5u, sim_faults_hit());
    // The failed write stored nothing, so no 'x' appears in the file.
    EXPECT_EQ("abc", sim_file("DATA.TXT"));
}

TEST_F(FileServices, ZeroLengthWriteCutsAtThePosition) {
    Status status;
    FileHandle handle = file_open("DATA.TXT", OPEN_READ_WRITE, &status);
    // FFFFh:FFFFh is -1, so the position is 3 - 1 = 2. A write of zero bytes then sets the file's
    // length to the position, as in DOS, and "ab" remains.
    file_seek(handle, SEEK_FROM_END, 0xFFFF, 0xFFFF, &status);
    EXPECT_EQ(0, file_write(handle, "", 0, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ("ab", sim_file("DATA.TXT"));
}

TEST_F(FileServices, ReadOnlyAndWriteOnlyHandlesRefuseTheOtherDirection) {
    Status status;
    char byte = 0;
    FileHandle reader = file_open("DATA.TXT", OPEN_READ, &status);
    EXPECT_EQ(1, file_read(reader, &byte, 1, &status));
    EXPECT_EQ('a', byte);
    file_write(reader, "x", 1, &status);
    EXPECT_EQ(DOS_ACCESS_DENIED, status);

    // The second handle has its own position 0 although the reader has moved to 1. Its 'x'
    // replaces 'a', and the unchanged "bc" shows that the refused write at position 1 stored
    // nothing.
    FileHandle writer = file_open("DATA.TXT", OPEN_WRITE, &status);
    EXPECT_EQ(1, file_write(writer, "x", 1, &status));
    file_read(writer, &byte, 1, &status);
    EXPECT_EQ(DOS_ACCESS_DENIED, status);
    EXPECT_EQ("xbc", sim_file("DATA.TXT"));
}

TEST_F(FileServices, PositionsFromTheStartTheCurrentPositionAndTheEnd) {
    Status status;
    char byte = 0;
    FileHandle handle = file_open("DATA.TXT", OPEN_READ, &status);
    EXPECT_EQ(2u, file_seek(handle, SEEK_FROM_START, 0, 2, &status));
    file_read(handle, &byte, 1, &status);
    EXPECT_EQ('c', byte);
    // Reading 'c' moved the position to 3, and FFFFh:FFFEh is -2, giving 1. From the end,
    // FFFFh:FFFDh is -3, giving 0, the lowest position that is still valid.
    EXPECT_EQ(1u, file_seek(handle, SEEK_FROM_CURRENT, 0xFFFF, 0xFFFE, &status));
    file_read(handle, &byte, 1, &status);
    EXPECT_EQ('b', byte);
    EXPECT_EQ(0u, file_seek(handle, SEEK_FROM_END, 0xFFFF, 0xFFFD, &status));
    EXPECT_EQ(0, status);
}

TEST_F(FileServices, ReadOnlyFileRefusesReadWriteOpen) {
    // The third argument makes the file read-only, so an open that asks for writing has to fail.
    sim_put_file("RO.TXT", "x", true);
    Status status;
    file_open("RO.TXT", OPEN_READ_WRITE, &status);
    EXPECT_EQ(DOS_ACCESS_DENIED, status);
}

} // namespace

// ---- Times and identity ------------------------------------------------------------------

namespace {

// The six words not set here are zero, so they take part in comparisons with a known value.
FileTimes times_of(uint32_t time, uint32_t date) {
    FileTimes times{};
    times.words[0] = time;
    times.words[1] = date;
    return times;
}

bool same_times(const FileTimes& a, const FileTimes& b) {
    for (size_t i = 0; i < 8; ++i) {
        if (a.words[i] != b.words[i]) {
            return false;
        }
    }
    return true;
}

TEST_F(FileServices, TimesSetThroughAReadOnlyHandleAreReadBackAfterAReopen) {
    const FileTimes old_times = times_of(0x6000, 0x1501);
    Status status;
    FileHandle handle = file_open("DATA.TXT", OPEN_READ, &status);
    // The handle is open for reading only; setting times does not need write access to the data.
    file_set_times(handle, &old_times, &status);
    EXPECT_EQ(0, status);
    file_close(handle, &status);

    handle = file_open("DATA.TXT", OPEN_READ, &status);
    // Zeroed times differ from the ones set, so a call that reported success without filling them
    // in would be caught.
    FileTimes read_back{};
    status = DOS_ACCESS_DENIED;
    file_get_times(handle, &read_back, &status);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(same_times(old_times, read_back));
    EXPECT_TRUE(same_times(old_times, sim_file_times("DATA.TXT")));
}

TEST_F(FileServices, IdentityIsOneForEveryNameOfAFileAndAnotherForAnotherFile) {
    sim_put_file("OTHER.TXT", "abc");
    ASSERT_TRUE(sim_link_file("DATA.TXT", "SUB/LINK.TXT"));
    // The second name differs from the first only in case, and the third uses a backslash where
    // the link was made with a slash. Both must still lead to the same file.
    const char* names[] = {"DATA.TXT", "data.txt", "SUB\\LINK.TXT", "OTHER.TXT"};
    FileIdentity identities[4];
    for (int i = 0; i < 4; ++i) {
        Status status;
        FileHandle handle = file_open(names[i], OPEN_READ, &status);
        ASSERT_EQ(0, status) << names[i];
        status = DOS_INVALID_HANDLE;
        file_identity(names[i], handle, &identities[i], &status);
        EXPECT_EQ(0, status) << names[i];
        file_close(handle, &status);
    }
    EXPECT_TRUE(file_same_identity(&identities[0], &identities[1])) << "the name twice";
    EXPECT_TRUE(file_same_identity(&identities[0], &identities[2])) << "a hard link";
    // The contents are equal on purpose: an identity derived from the bytes of the file would fail
    // here.
    EXPECT_FALSE(file_same_identity(&identities[0], &identities[3])) << "another file, same bytes";
}

TEST(FileIdentities, DifferInAnyByte) {
    FileIdentity a{};
    FileIdentity b{};
    EXPECT_TRUE(file_same_identity(&a, &b));
    for (size_t i : {size_t{0}, size_t{64}, size_t{127}}) {
        // Starting again from the equal value leaves exactly one differing byte per pass, so a
        // comparison that stops before byte 127 is caught.
        b = a;
        b.bytes[i] = 1;
        EXPECT_FALSE(file_same_identity(&a, &b)) << "byte " << i;
    }
}

// One row of the suite: the operation to call and count, and the suffix of the generated test
// name, which GoogleTest wants unique and alphanumeric.
struct AttributeCall {
    SimOp op;
    const char* name;
};

class FileAttributes : public ::testing::TestWithParam<AttributeCall> {
  protected:
    // The call under test on `handle`.
    static Status call(SimOp op, FileHandle handle) {
        Status status = 0;
        // For SIM_SET_TIMES these zeros are what gets stored in the file, so the final check
        // against the earlier times leaves that operation out.
        FileTimes times{};
        FileIdentity identity{};
        if (op == SIM_GET_TIMES) {
            file_get_times(handle, &times, &status);
        } else if (op == SIM_SET_TIMES) {
            file_set_times(handle, &times, &status);
        } else {
            file_identity("DATA.TXT", handle, &identity, &status);
        }
        return status;
    }
};

TEST_P(FileAttributes, ReportInjectedFaultsAndClosedHandles) {
    sim_reset();
    sim_put_file("DATA.TXT", "abc");
    const FileTimes before = sim_file_times("DATA.TXT");
    Status status;
    FileHandle handle = file_open("DATA.TXT", OPEN_READ_WRITE, &status);
    // The second call from here fails, so the calls run: success, fault, success, closed handle.
    sim_fail(GetParam().op, 2, DOS_ACCESS_DENIED);

    EXPECT_EQ(0, call(GetParam().op, handle));
    EXPECT_EQ(DOS_ACCESS_DENIED, call(GetParam().op, handle)) << "the injected fault";
    EXPECT_EQ(0, call(GetParam().op, handle)) << "a fault strikes once";
    file_close(handle, &status);
    EXPECT_EQ(DOS_INVALID_HANDLE, call(GetParam().op, handle));
    EXPECT_EQ(1u, sim_faults_hit());
    // The call on the closed handle counts as a call, making four, but its error is not an
    // injected fault, so the fault count stays at 1.
    EXPECT_EQ(4u, sim_calls(GetParam().op));
    if (GetParam().op != SIM_SET_TIMES) {
        EXPECT_TRUE(same_times(before, sim_file_times("DATA.TXT"))) << "only a set changes them";
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, FileAttributes,
                         ::testing::Values(AttributeCall{SIM_GET_TIMES, "GetTimes"},
                                           AttributeCall{SIM_SET_TIMES, "SetTimes"},
                                           AttributeCall{SIM_IDENTITY, "Identity"}),
                         [](const ::testing::TestParamInfo<AttributeCall>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
