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

// The codes dos_errors.hpp names pass unchanged; the errors that mean one of them are
// translated; the unnamed ones between and after them, and those that merely share a named
// code's low 16 bits, are general failures.
INSTANTIATE_TEST_SUITE_P(
    Rows, LastErrorTable,
    ::testing::Values(ErrorCase{1, DOS_INVALID_FUNCTION},     // ERROR_INVALID_FUNCTION
                      ErrorCase{2, DOS_FILE_NOT_FOUND},       // ERROR_FILE_NOT_FOUND
                      ErrorCase{3, DOS_PATH_NOT_FOUND},       // ERROR_PATH_NOT_FOUND
                      ErrorCase{4, DOS_TOO_MANY_OPEN_FILES},  // ERROR_TOO_MANY_OPEN_FILES
                      ErrorCase{5, DOS_ACCESS_DENIED},        // ERROR_ACCESS_DENIED
                      ErrorCase{6, DOS_INVALID_HANDLE},       // ERROR_INVALID_HANDLE
                      ErrorCase{7, DOS_GENERAL_FAILURE},      // ERROR_ARENA_TRASHED
                      ErrorCase{8, DOS_INSUFFICIENT_MEMORY},  // ERROR_NOT_ENOUGH_MEMORY
                      ErrorCase{12, DOS_INVALID_ACCESS_CODE}, // ERROR_INVALID_ACCESS
                      ErrorCase{13, DOS_GENERAL_FAILURE},     // ERROR_INVALID_DATA
                      ErrorCase{14, DOS_INSUFFICIENT_MEMORY}, // ERROR_OUTOFMEMORY
                      ErrorCase{15, DOS_PATH_NOT_FOUND},      // ERROR_INVALID_DRIVE
                      ErrorCase{19, DOS_WRITE_PROTECTED},     // ERROR_WRITE_PROTECT
                      ErrorCase{25, DOS_SEEK_ERROR},          // ERROR_SEEK
                      ErrorCase{29, DOS_WRITE_FAULT},         // ERROR_WRITE_FAULT
                      ErrorCase{30, DOS_READ_FAULT},          // ERROR_READ_FAULT
                      ErrorCase{31, DOS_GENERAL_FAILURE},     // ERROR_GEN_FAILURE
                      ErrorCase{32, DOS_SHARING_VIOLATION},   // ERROR_SHARING_VIOLATION
                      ErrorCase{33, DOS_LOCK_VIOLATION},      // ERROR_LOCK_VIOLATION
                      ErrorCase{39, DOS_DISK_FULL},           // ERROR_HANDLE_DISK_FULL
                      ErrorCase{87, DOS_INVALID_PARAMETER},   // ERROR_INVALID_PARAMETER
                      ErrorCase{38, DOS_GENERAL_FAILURE},     // ERROR_HANDLE_EOF
                      ErrorCase{50, DOS_GENERAL_FAILURE},     // ERROR_NOT_SUPPORTED
                      ErrorCase{53, DOS_PATH_NOT_FOUND},      // ERROR_BAD_NETPATH
                      ErrorCase{67, DOS_PATH_NOT_FOUND},      // ERROR_BAD_NET_NAME
                      ErrorCase{80, DOS_GENERAL_FAILURE},     // ERROR_FILE_EXISTS
                      ErrorCase{88, DOS_GENERAL_FAILURE},     // ERROR_NET_WRITE_FAULT
                      ErrorCase{89, DOS_GENERAL_FAILURE},     // ERROR_NO_PROC_SLOTS
                      ErrorCase{0, DOS_GENERAL_FAILURE},      // a failure that set no code
                      ErrorCase{112, DOS_DISK_FULL},          // ERROR_DISK_FULL
                      ErrorCase{123, DOS_PATH_NOT_FOUND},     // ERROR_INVALID_NAME
                      ErrorCase{131, DOS_SEEK_ERROR},         // ERROR_NEGATIVE_SEEK
                      ErrorCase{132, DOS_GENERAL_FAILURE},    // ERROR_SEEK_ON_DEVICE
                      ErrorCase{161, DOS_PATH_NOT_FOUND},     // ERROR_BAD_PATHNAME
                      ErrorCase{206, DOS_PATH_NOT_FOUND},     // ERROR_FILENAME_EXCED_RANGE
                      ErrorCase{1392, DOS_GENERAL_FAILURE},   // ERROR_FILE_CORRUPT
                      ErrorCase{0x10000 + 2, DOS_GENERAL_FAILURE},
                      ErrorCase{0x10000 + 0x57, DOS_GENERAL_FAILURE},
                      ErrorCase{0xFFFFFFFF, DOS_GENERAL_FAILURE}));

// Whatever the host says, the caller gets a code that dos_errors.hpp names.
TEST(LastErrorTable, AnswersOnlyNamedCodes) {
    for (uint32_t error = 0; error <= 0x20000; ++error) {
        uint16_t code = win32_dos_error(error);
        ASSERT_NE(nullptr, dos_error_meaning(code))
            << "GetLastError " << error << " gives " << code;
    }
}

// Two failures where the host's code alone says less than DOS does.
TEST(LastErrorTable, FileNotFoundInAMissingFolderIsPathNotFound) {
    EXPECT_EQ(DOS_PATH_NOT_FOUND, win32_dos_name_error(2, false));
    EXPECT_EQ(DOS_FILE_NOT_FOUND, win32_dos_name_error(2, true));
    EXPECT_EQ(DOS_PATH_NOT_FOUND, win32_dos_name_error(3, true));
    EXPECT_EQ(DOS_PATH_NOT_FOUND, win32_dos_name_error(123, true)); // ERROR_INVALID_NAME
    EXPECT_EQ(DOS_GENERAL_FAILURE, win32_dos_name_error(1392, false));
}

TEST(LastErrorTable, ACutThroughAHandleForReadingIsAccessDenied) {
    EXPECT_EQ(DOS_ACCESS_DENIED, win32_dos_cut_error(87, true)); // wine's ERROR_INVALID_PARAMETER
    EXPECT_EQ(DOS_INVALID_PARAMETER, win32_dos_cut_error(87, false));
    EXPECT_EQ(DOS_DISK_FULL, win32_dos_cut_error(112, false));
}

} // namespace
