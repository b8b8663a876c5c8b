#include "platform/dos_errors.hpp"
#include "platform/win32/win32.hpp"

// Windows kept the DOS codes for its first errors; only the later ones need a translation.
static const uint32_t LAST_DOS_CODE = 88;

uint16_t win32_dos_error(uint32_t code) {
    if (code >= 1 && code <= LAST_DOS_CODE) {
        return static_cast<uint16_t>(code);
    }
    switch (code) {
    case 131: // ERROR_NEGATIVE_SEEK
        return DOS_SEEK_ERROR;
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
