/*
 * Runs the DOS handle services in one pattern: make the call, let report turn the carry and the
 * returned code into *status, hand the result back. No state is kept between calls, so the caller
 * holds the handle and closes it.
 */
#include "lib/file.hpp"

#include <stddef.h>

#include "platform/platform.hpp"

// The result of a failed call is the error code itself, so it also becomes the status.
static void report(bool carry, uint16_t code, Status* status) {
    *status = 0;
    if (carry) {
        *status = code;
    }
}

FileHandle file_open(const char* name, uint8_t mode, Status* status) {
    bool carry = false;
    // A failed open hands back the error code in the handle's place: a missing file gives 2, which
    // is also the number of standard error.
    FileHandle handle = dos_open_file(name, mode, &carry);
    report(carry, handle, status);
    return handle;
}

uint16_t file_read(FileHandle handle, void* buffer, uint16_t count, Status* status) {
    bool carry = false;
    // Reading at the end of the file is no failure: the status is 0 and the count falls short.
    uint16_t result = dos_read_file(handle, buffer, count, &carry);
    report(carry, result, status);
    return result;
}

uint16_t file_write(FileHandle handle, const void* buffer, uint16_t count, Status* status) {
    bool carry = false;
    // Under DOS a full disk sets no carry; it shows only as a count below the one asked for.
    uint16_t result = dos_write_file(handle, buffer, count, &carry);
    report(carry, result, status);
    return result;
}

uint32_t file_seek(FileHandle handle, uint8_t method, uint16_t offset_high, uint16_t offset_low,
                   Status* status) {
    bool carry = false;
    uint32_t result = dos_move_file_pointer(handle, method, offset_high, offset_low, &carry);
    // The error code is in the low word only.
    report(carry, static_cast<uint16_t>(result), status);
    return result;
}

// Success sets *status to 0, so an earlier error kept in the same variable is lost.
void file_close(FileHandle handle, Status* status) {
    bool carry = false;
    uint16_t result = dos_close_file(handle, &carry);
    report(carry, result, status);
}

void file_get_times(FileHandle handle, FileTimes* times, Status* status) {
    bool carry = false;
    uint16_t result = dos_get_file_times(handle, times, &carry);
    report(carry, result, status);
}

void file_set_times(FileHandle handle, const FileTimes* times, Status* status) {
    bool carry = false;
    uint16_t result = dos_set_file_times(handle, times, &carry);
    report(carry, result, status);
}

void file_identity(const char* name, FileHandle handle, FileIdentity* identity, Status* status) {
    bool carry = false;
    uint16_t result = dos_file_identity(name, handle, identity, &carry);
    report(carry, result, status);
}

bool file_same_identity(const FileIdentity* a, const FileIdentity* b) {
    for (size_t i = 0; i < sizeof a->bytes; ++i) {
        if (a->bytes[i] != b->bytes[i]) {
            return false;
        }
    }
    return true;
}
