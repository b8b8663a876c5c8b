#include <windows.h>

#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

// DOS hands out 20 handles per process, 0 to 4 being the standard devices.
static const uint16_t FIRST_HANDLE = 5;
static const int OPEN_FILES = 20;
static HANDLE open_files[OPEN_FILES];
static uint8_t open_modes[OPEN_FILES];

// How long a read-write open waits for another process's lock before it gives up.
static const ULONGLONG LOCK_WAIT_MS = 2000;
static const DWORD LOCK_RETRY_MS = 10;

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

// Concurrent runs on one file must act one after another, or two of them could both see the
// same final marker and cut twice. The first try costs one call; only a held lock is waited
// for. Volumes without locks are used as they are.
static DWORD lock_exclusive(HANDLE file) {
    ULONGLONG deadline = 0;
    for (;;) {
        OVERLAPPED whole_file = {};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole_file)) {
            return ERROR_SUCCESS;
        }
        DWORD error = GetLastError();
        if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
            return ERROR_SUCCESS;
        }
        if (error != ERROR_LOCK_VIOLATION) {
            return error;
        }
        ULONGLONG now = GetTickCount64();
        if (deadline == 0) {
            deadline = now + LOCK_WAIT_MS;
        } else if (now >= deadline) {
            return ERROR_SHARING_VIOLATION;
        }
        Sleep(LOCK_RETRY_MS);
    }
}

uint16_t dos_open_file(const char* path, uint8_t mode, bool* carry) {
    static const DWORD access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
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
    HANDLE file = CreateFileA(path, access[mode], FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail_with_last_error(carry);
    }
    if (mode == 2) {
        DWORD error = lock_exclusive(file);
        if (error != ERROR_SUCCESS) {
            CloseHandle(file);
            return fail(carry, win32_dos_error(error));
        }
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
    // A WriteFile of nothing leaves the length alone; DOS cuts the file there. Through a handle
    // opened for reading DOS refuses the cut as access denied, which wine's SetEndOfFile calls
    // an invalid parameter: the handle's mode is asked once the cut has failed.
    if (count == 0) {
        if (!SetEndOfFile(file)) {
            if (open_modes[handle - FIRST_HANDLE] == 0) {
                return fail(carry, DOS_ACCESS_DENIED);
            }
            return fail_with_last_error(carry);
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
    int slot = handle - FIRST_HANDLE;
    open_files[slot] = nullptr;
    // Windows may release a lock some time after its handle closes: the next run would wait
    // for it. Only a read-write open took the lock.
    if (open_modes[slot] == 2) {
        OVERLAPPED whole_file = {};
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole_file);
    }
    if (!CloseHandle(file)) {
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
