#include <gtest/gtest.h>

#include "lib/file.hpp"
#include "platform/dos_errors.hpp"
#include "platform/sim/sim.hpp"

namespace {

class FileServices : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_reset();
        sim_put_file("DATA.TXT", "abc");
    }
};

TEST_F(FileServices, SuccessClearsAStatusThatHeldAnError) {
    Status status = DOS_ACCESS_DENIED;
    FileHandle handle = file_open("DATA.TXT", OPEN_READ_WRITE, &status);
    EXPECT_EQ(0, status);

    status = DOS_WRITE_FAULT;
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
    EXPECT_EQ(3, file_read(handle, buffer, sizeof buffer, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, file_read(handle, buffer, sizeof buffer, &status));
    EXPECT_EQ(0, status);
}

TEST_F(FileServices, FailedOpenReturnsTheCodeItReports) {
    Status status = 0;
    FileHandle result = file_open("MISSING.TXT", OPEN_READ_WRITE, &status);
    EXPECT_EQ(DOS_FILE_NOT_FOUND, status);
    EXPECT_EQ(DOS_FILE_NOT_FOUND, result);
}

TEST_F(FileServices, FailedSeekHasTheCodeInTheLowWord) {
    Status status;
    FileHandle handle = file_open("DATA.TXT", OPEN_READ_WRITE, &status);
    uint32_t result = file_seek(handle, SEEK_FROM_END, 0xFFFF, 0xFFF0, &status);
    EXPECT_EQ(DOS_SEEK_ERROR, status);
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
    EXPECT_EQ("abc", sim_file("DATA.TXT"));
}

TEST_F(FileServices, ZeroLengthWriteCutsAtThePosition) {
    Status status;
    FileHandle handle = file_open("DATA.TXT", OPEN_READ_WRITE, &status);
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
    EXPECT_EQ(1u, file_seek(handle, SEEK_FROM_CURRENT, 0xFFFF, 0xFFFE, &status));
    file_read(handle, &byte, 1, &status);
    EXPECT_EQ('b', byte);
    EXPECT_EQ(0u, file_seek(handle, SEEK_FROM_END, 0xFFFF, 0xFFFD, &status));
    EXPECT_EQ(0, status);
}

TEST_F(FileServices, ReadOnlyFileRefusesReadWriteOpen) {
    sim_put_file("RO.TXT", "x", true);
    Status status;
    file_open("RO.TXT", OPEN_READ_WRITE, &status);
    EXPECT_EQ(DOS_ACCESS_DENIED, status);
}

} // namespace
