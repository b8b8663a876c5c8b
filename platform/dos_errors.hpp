// DOS error codes: the one error vocabulary of the whole system.
#pragma once

#include <stdint.h>

// X(name, code, meaning)
#define DOS_ERROR_LIST(X)                                                                          \
    X(INVALID_FUNCTION, 0x01, "invalid function")                                                  \
    X(FILE_NOT_FOUND, 0x02, "file not found")                                                      \
    X(PATH_NOT_FOUND, 0x03, "path not found")                                                      \
    X(TOO_MANY_OPEN_FILES, 0x04, "too many open files")                                            \
    X(ACCESS_DENIED, 0x05, "access denied")                                                        \
    X(INVALID_HANDLE, 0x06, "invalid handle")                                                      \
    X(INSUFFICIENT_MEMORY, 0x08, "insufficient memory")                                            \
    X(INVALID_ACCESS_CODE, 0x0C, "invalid access code")                                            \
    X(NO_MORE_FILES, 0x12, "no more files")                                                        \
    X(WRITE_PROTECTED, 0x13, "disk write-protected")                                               \
    X(SEEK_ERROR, 0x19, "seek error")                                                              \
    X(WRITE_FAULT, 0x1D, "write fault")                                                            \
    X(READ_FAULT, 0x1E, "read fault")                                                              \
    X(GENERAL_FAILURE, 0x1F, "general failure")                                                    \
    X(SHARING_VIOLATION, 0x20, "sharing violation")                                                \
    X(LOCK_VIOLATION, 0x21, "lock violation")                                                      \
    X(SHARING_BUFFER_EXCEEDED, 0x24, "sharing buffer exceeded")                                    \
    X(DISK_FULL, 0x27, "insufficient disk space")                                                  \
    X(FAIL_ON_INT24, 0x53, "fail on INT 24h")                                                      \
    X(INVALID_PASSWORD, 0x56, "invalid password")                                                  \
    X(INVALID_PARAMETER, 0x57, "invalid parameter")

// Expands the list into one enumerator per row: X(SEEK_ERROR, 0x19, ...) becomes DOS_SEEK_ERROR =
// 0x19. A row added to the list reaches both this enum and dos_error_meaning. Being unscoped over
// uint16_t, a value converts without a cast where a function returns a uint16_t code.
enum DosError : uint16_t {
// `meaning` goes unused here; the comma ends each row, and C++ allows the one left after the last.
#define DOS_ERROR_ENUM(name, code, meaning) DOS_##name = code,
    DOS_ERROR_LIST(DOS_ERROR_ENUM)
#undef DOS_ERROR_ENUM
};

// The meaning of a code, or 0 for a code the list does not name.
inline const char* dos_error_meaning(uint16_t code) {
    // Codes must stay distinct across the list: two enumerators may share a value, but two equal
    // case labels do not compile.
    switch (code) {
#define DOS_ERROR_CASE(name, code, meaning)                                                        \
    case code:                                                                                     \
        return meaning;
        // Each row returns its string literal, which lives as long as the program, so the caller
        // may keep the pointer and must not free it.
        DOS_ERROR_LIST(DOS_ERROR_CASE)
#undef DOS_ERROR_CASE
    default:
        // Gaps in the list end here, 0x07 for example, and so does 0, so test the result before
        // using it as text.
        return nullptr;
    }
}
