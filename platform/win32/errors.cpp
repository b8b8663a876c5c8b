#include "platform/dos_errors.hpp"
#include "platform/win32/win32.hpp"

// Windows kept the DOS numbers for its first errors: the codes dos_errors.hpp names pass
// unchanged, the host errors that mean one of them are translated, and every other error is a
// general failure, so that a caller only ever sees a named code.
uint16_t win32_dos_error(uint32_t code) {
    if (code != 0 && code <= 0xFFFF && dos_error_meaning(static_cast<uint16_t>(code)) != nullptr) {
        return static_cast<uint16_t>(code);
    }
    switch (code) {
    case 14: // ERROR_OUTOFMEMORY
        return DOS_INSUFFICIENT_MEMORY;
    case 131: // ERROR_NEGATIVE_SEEK
        return DOS_SEEK_ERROR;
    case 15:  // ERROR_INVALID_DRIVE
    case 53:  // ERROR_BAD_NETPATH
    case 67:  // ERROR_BAD_NET_NAME
    case 123: // ERROR_INVALID_NAME
    case 161: // ERROR_BAD_PATHNAME
    case 206: // ERROR_FILENAME_EXCED_RANGE
        return DOS_PATH_NOT_FOUND;
    case 112: // ERROR_DISK_FULL
        return DOS_DISK_FULL;
    default:
        return DOS_GENERAL_FAILURE;
    }
}

uint16_t win32_dos_name_error(uint32_t code, bool folder_exists) {
    if (code == 2 && !folder_exists) { // ERROR_FILE_NOT_FOUND
        return DOS_PATH_NOT_FOUND;
    }
    return win32_dos_error(code);
}

uint16_t win32_dos_cut_error(uint32_t code, bool opened_for_reading) {
    if (opened_for_reading) {
        return DOS_ACCESS_DENIED;
    }
    return win32_dos_error(code);
}
