#include <windows.h>

#include "platform/dos_errors.hpp"
#include "platform/lock_wait.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

// Handles are numbered after DOS's five standard devices, as DOS numbers a program's files;
// the table holds files alone, as many as DOS's default table.
static const uint16_t FIRST_HANDLE = 5;
static const int OPEN_FILES = 20;
static HANDLE open_files[OPEN_FILES];
static uint8_t open_modes[OPEN_FILES];

static const DWORD LOCK_RETRY_MS = 10;

// Room for the longest path Windows takes and the prefix put before it.
static const DWORD PATH_UNITS = 32768;
static const DWORD PREFIX_UNITS = 8;
static uint16_t utf16_name[PATH_UNITS];
static wchar_t full_path[PREFIX_UNITS + PATH_UNITS];

static bool starts_with(const wchar_t* text, const wchar_t* start) {
    while (*start != 0 && *text == *start) {
        ++text;
        ++start;
    }
    return *start == 0;
}

// With the prefix the name goes to the file system as it is, past 260 characters; the full
// path has already been made canonical, as Windows would make it without the prefix.
const wchar_t* win32_wide_path(const char* path, uint32_t* error) {
    if (!win32_utf16_from_utf8(path, utf16_name, PATH_UNITS)) {
        *error = ERROR_INVALID_NAME;
        return nullptr;
    }
    wchar_t* full = full_path + PREFIX_UNITS;
    DWORD size =
        GetFullPathNameW(reinterpret_cast<const wchar_t*>(utf16_name), PATH_UNITS, full, nullptr);
    if (size == 0 || size >= PATH_UNITS) {
        *error = size == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) {
        return full;
    }
    const wchar_t* prefix = L"\\\\?\\";
    if (starts_with(full, L"\\\\")) {
        prefix = L"\\\\?\\UNC"; // \\server\share: \\?\UNC\server\share
        ++full;
    }
    DWORD length = 0;
    while (prefix[length] != 0) {
        ++length;
    }
    full -= length;
    for (DWORD i = 0; i < length; ++i) {
        full[i] = prefix[i];
    }
    return full;
}

static HANDLE create_file(const char* path, DWORD access, DWORD share, DWORD* error) {
    uint32_t name_error = 0;
    const wchar_t* wide = win32_wide_path(path, &name_error);
    if (wide == nullptr) {
        *error = name_error;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file =
        CreateFileW(wide, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
    }
    return file;
}

static uint16_t fail(bool* carry, uint16_t code) {
    *carry = true;
    return code;
}

static uint16_t fail_with_last_error(bool* carry) {
    return fail(carry, win32_dos_error(GetLastError()));
}

// The host handle of `handle`, or 0 when it names no open file.
static HANDLE host_handle(uint16_t handle) {
    if (handle < FIRST_HANDLE || handle >= FIRST_HANDLE + OPEN_FILES) {
        return nullptr;
    }
    return open_files[handle - FIRST_HANDLE];
}

// Windows may release a lock some time after its handle closes: the next run would wait for
// it. Only a read-write open took the lock.
static bool release(int slot) {
    HANDLE file = open_files[slot];
    open_files[slot] = nullptr;
    if (open_modes[slot] == 2) {
        OVERLAPPED whole_file = {};
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole_file);
    }
    return CloseHandle(file) != 0;
}

void win32_close_all_files() {
    for (int slot = 0; slot < OPEN_FILES; ++slot) {
        if (open_files[slot] != nullptr) {
            release(slot);
        }
    }
}

// Concurrent runs on one file must act one after another, or two of them could both see the
// same final marker and cut twice; and no other process may write to the file during the run,
// or an append between the check and the cut would be lost. So a read-write open shares
// reading only, and takes an exclusive lock. The first try costs one call each; a sharing
// violation or a held lock is waited for, within one bound. Volumes without locks are used
// as they are.
static HANDLE open_read_write(const char* path, DWORD* error) {
    ULONGLONG deadline = GetTickCount64() + LOCK_WAIT_MS;
    for (;;) {
        HANDLE file = create_file(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, error);
        if (file != INVALID_HANDLE_VALUE) {
            OVERLAPPED whole_file = {};
            if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                           MAXDWORD, &whole_file)) {
                return file;
            }
            *error = GetLastError();
            if (*error == ERROR_NOT_SUPPORTED || *error == ERROR_INVALID_FUNCTION) {
                return file;
            }
            CloseHandle(file);
        }
        if (*error != ERROR_SHARING_VIOLATION && *error != ERROR_LOCK_VIOLATION) {
            return INVALID_HANDLE_VALUE;
        }
        if (GetTickCount64() >= deadline) {
            *error = ERROR_SHARING_VIOLATION;
            return INVALID_HANDLE_VALUE;
        }
        Sleep(LOCK_RETRY_MS);
    }
}

uint16_t dos_open_file(const char* path, uint8_t mode, bool* carry) {
    static const DWORD access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    // A short name in the command tail opens the file it was made from, never a twin.
    path = win32_long_name(path);
    if (mode > 2) {
        return fail(carry, DOS_INVALID_ACCESS_CODE);
    }
    int slot = 0;
    while (slot < OPEN_FILES && open_files[slot] != nullptr) {
        ++slot;
    }
    if (slot == OPEN_FILES) {
        return fail(carry, DOS_TOO_MANY_OPEN_FILES);
    }
    DWORD error = ERROR_SUCCESS;
    HANDLE file = mode == 2
                      ? open_read_write(path, &error)
                      : create_file(path, access[mode], FILE_SHARE_READ | FILE_SHARE_WRITE, &error);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(carry, win32_dos_error(error));
    }
    open_files[slot] = file;
    open_modes[slot] = mode;
    *carry = false;
    return static_cast<uint16_t>(FIRST_HANDLE + slot);
}

uint16_t dos_read_file(uint16_t handle, void* buffer, uint16_t count, bool* carry) {
    HANDLE file = host_handle(handle);
    if (file == nullptr) {
        return fail(carry, DOS_INVALID_HANDLE);
    }
    DWORD done = 0;
    if (!ReadFile(file, buffer, count, &done, nullptr)) {
        return fail_with_last_error(carry);
    }
    *carry = false;
    return static_cast<uint16_t>(done);
}

uint16_t dos_write_file(uint16_t handle, const void* buffer, uint16_t count, bool* carry) {
    HANDLE file = host_handle(handle);
    if (file == nullptr) {
        return fail(carry, DOS_INVALID_HANDLE);
    }
    // A WriteFile of nothing leaves the length alone; DOS cuts the file there.
    if (count == 0) {
        if (!SetEndOfFile(file)) {
            return fail(
                carry, win32_dos_cut_error(GetLastError(), open_modes[handle - FIRST_HANDLE] == 0));
        }
        *carry = false;
        return 0;
    }
    DWORD done = 0;
    if (!WriteFile(file, buffer, count, &done, nullptr)) {
        return fail_with_last_error(carry);
    }
    *carry = false;
    return static_cast<uint16_t>(done);
}

uint32_t dos_move_file_pointer(uint16_t handle, uint8_t method, uint16_t offset_high,
                               uint16_t offset_low, bool* carry) {
    static const DWORD origin[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    HANDLE file = host_handle(handle);
    if (file == nullptr) {
        return fail(carry, DOS_INVALID_HANDLE);
    }
    if (method > 2) {
        return fail(carry, DOS_INVALID_FUNCTION);
    }
    // Widened to 64 bits: a file over 4 GiB is cut where it should be.
    LARGE_INTEGER distance;
    distance.QuadPart =
        static_cast<int32_t>((static_cast<uint32_t>(offset_high) << 16) | offset_low);
    LARGE_INTEGER position;
    if (!SetFilePointerEx(file, distance, &position, origin[method])) {
        return fail_with_last_error(carry);
    }
    *carry = false;
    return static_cast<uint32_t>(position.QuadPart);
}

uint16_t dos_close_file(uint16_t handle, bool* carry) {
    HANDLE file = host_handle(handle);
    if (file == nullptr) {
        return fail(carry, DOS_INVALID_HANDLE);
    }
    if (!release(handle - FIRST_HANDLE)) {
        return fail_with_last_error(carry);
    }
    *carry = false;
    return 0;
}

// FileTimes: the last-write FILETIME in words 0 (low) and 1 (high), the last-access one in
// words 2 and 3, as SetFileTime takes them back.
uint16_t dos_get_file_times(uint16_t handle, FileTimes* times, bool* carry) {
    HANDLE file = host_handle(handle);
    if (file == nullptr) {
        return fail(carry, DOS_INVALID_HANDLE);
    }
    FILETIME written;
    FILETIME accessed;
    if (!GetFileTime(file, nullptr, &accessed, &written)) {
        return fail_with_last_error(carry);
    }
    for (uint32_t& word : times->words) {
        word = 0;
    }
    times->words[0] = written.dwLowDateTime;
    times->words[1] = written.dwHighDateTime;
    times->words[2] = accessed.dwLowDateTime;
    times->words[3] = accessed.dwHighDateTime;
    *carry = false;
    return 0;
}

// Needs a handle with write-attribute access: one opened for reading only is refused (05h).
uint16_t dos_set_file_times(uint16_t handle, const FileTimes* times, bool* carry) {
    HANDLE file = host_handle(handle);
    if (file == nullptr) {
        return fail(carry, DOS_INVALID_HANDLE);
    }
    FILETIME written = {times->words[0], times->words[1]};
    FILETIME accessed = {times->words[2], times->words[3]};
    if (!SetFileTime(file, nullptr, &accessed, &written)) {
        return fail_with_last_error(carry);
    }
    *carry = false;
    return 0;
}

// The volume's serial number and the file's index on it, which every name of a file shares.
uint16_t dos_file_identity(const char*, uint16_t handle, FileIdentity* identity, bool* carry) {
    HANDLE file = host_handle(handle);
    if (file == nullptr) {
        return fail(carry, DOS_INVALID_HANDLE);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        return fail_with_last_error(carry);
    }
    const DWORD parts[] = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    for (uint8_t& byte : identity->bytes) {
        byte = 0;
    }
    for (int part = 0; part < 3; ++part) {
        for (int i = 0; i < 4; ++i) {
            identity->bytes[part * 4 + i] = static_cast<uint8_t>(parts[part] >> (8 * i));
        }
    }
    *carry = false;
    return 0;
}
