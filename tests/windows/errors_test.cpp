// The Win32 backend's GetLastError table, the one place where its host errors become DOS
// codes. Wine cannot produce most of these, so the table is checked here, row by row.
#include <gtest/gtest.h>

#include "platform/dos_errors.hpp"
#include "platform/win32/win32.hpp"

namespace {

struct ErrorCase {
    uint32_t error;
    uint16_t code;
};

class LastErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LastErrorTable, TranslatesToTheDosCode) {
    EXPECT_EQ(GetParam().code, win32_dos_error(GetParam().error))
        << "GetLastError " << GetParam().error;
}

// Codes up to 88 are DOS's own and pass unchanged; the later ones the table names, and the
// neighbours of the range and of each named code, which are general failures.
INSTANTIATE_TEST_SUITE_P(
    Rows, LastErrorTable,
    ::testing::Values(ErrorCase{1, DOS_INVALID_FUNCTION},    // ERROR_INVALID_FUNCTION
                      ErrorCase{2, DOS_FILE_NOT_FOUND},      // ERROR_FILE_NOT_FOUND
                      ErrorCase{3, DOS_PATH_NOT_FOUND},      // ERROR_PATH_NOT_FOUND
                      ErrorCase{4, DOS_TOO_MANY_OPEN_FILES}, // ERROR_TOO_MANY_OPEN_FILES
                      ErrorCase{5, DOS_ACCESS_DENIED},       // ERROR_ACCESS_DENIED
                      ErrorCase{6, DOS_INVALID_HANDLE},      // ERROR_INVALID_HANDLE
                      ErrorCase{8, DOS_INSUFFICIENT_MEMORY}, // ERROR_NOT_ENOUGH_MEMORY
                      ErrorCase{19, DOS_WRITE_PROTECTED},    // ERROR_WRITE_PROTECT
                      ErrorCase{25, DOS_SEEK_ERROR},         // ERROR_SEEK
                      ErrorCase{29, DOS_WRITE_FAULT},        // ERROR_WRITE_FAULT
                      ErrorCase{30, DOS_READ_FAULT},         // ERROR_READ_FAULT
                      ErrorCase{31, DOS_GENERAL_FAILURE},    // ERROR_GEN_FAILURE
                      ErrorCase{32, DOS_SHARING_VIOLATION},  // ERROR_SHARING_VIOLATION
                      ErrorCase{33, DOS_LOCK_VIOLATION},     // ERROR_LOCK_VIOLATION
                      ErrorCase{39, DOS_DISK_FULL},          // ERROR_HANDLE_DISK_FULL
                      ErrorCase{87, DOS_INVALID_PARAMETER},  // ERROR_INVALID_PARAMETER
                      ErrorCase{88, 88},                     // ERROR_NET_WRITE_FAULT
                      ErrorCase{89, DOS_GENERAL_FAILURE},    // ERROR_NO_PROC_SLOTS
                      ErrorCase{0, DOS_GENERAL_FAILURE},     // a failure that set no code
                      ErrorCase{112, DOS_DISK_FULL},         // ERROR_DISK_FULL
                      ErrorCase{123, DOS_PATH_NOT_FOUND},    // ERROR_INVALID_NAME
                      ErrorCase{131, DOS_SEEK_ERROR},        // ERROR_NEGATIVE_SEEK
                      ErrorCase{132, DOS_GENERAL_FAILURE},   // ERROR_SEEK_ON_DEVICE
                      ErrorCase{161, DOS_PATH_NOT_FOUND},    // ERROR_BAD_PATHNAME
                      ErrorCase{206, DOS_PATH_NOT_FOUND},    // ERROR_FILENAME_EXCED_RANGE
                      ErrorCase{1392, DOS_GENERAL_FAILURE},  // ERROR_FILE_CORRUPT
                      ErrorCase{0x10000 + 2, DOS_GENERAL_FAILURE},
                      ErrorCase{0xFFFFFFFF, DOS_GENERAL_FAILURE}));

} // namespace
