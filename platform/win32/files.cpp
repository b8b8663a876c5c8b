#include <windows.h>

#include "platform/dos_errors.hpp"
#include "platform/lock_wait.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

// DOS hands out 20 handles per process, 0 to 4 being the standard devices.
static const uint16_t FIRST_HANDLE = 5;
static const int OPEN_FILES = 20;
static HANDLE open_files[OPEN_FILES];
static uint8_t open_modes[OPEN_FILES];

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
// same final marker and cut twice; and no other process may write to the file during the run,
// or an append between the check and the cut would be lost. So a read-write open shares
// reading only, and takes an exclusive lock. The first try costs one call each; a sharing
// violation or a held lock is waited for, within one bound. Volumes without locks are used
// as they are.
static HANDLE open_read_write(const char* path, DWORD* error) {
    ULONGLONG deadline = GetTickCount64() + LOCK_WAIT_MS;
    for (;;) {
        HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
        } else {
            *error = GetLastError();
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
    HANDLE file = mode == 2 ? open_read_write(path, &error)
                            : CreateFileA(path, access[mode], FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(carry, win32_dos_error(mode == 2 ? error : GetLastError()));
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
