// File services: thin operations over the DOS handle services. Each one sets *status to 0
// on success and to the DOS error code on failure; its result means something only when
// *status is 0.
#pragma once

#include <stdint.h>

#include "platform/platform.hpp"

using Status = uint16_t;
using FileHandle = uint16_t;

// Access modes of file_open.
constexpr uint8_t OPEN_READ = 0;
constexpr uint8_t OPEN_WRITE = 1;
constexpr uint8_t OPEN_READ_WRITE = 2;

// Positioning methods of file_seek: the offset counts from the start, the current position
// or the end of the file.
constexpr uint8_t SEEK_FROM_START = 0;
constexpr uint8_t SEEK_FROM_CURRENT = 1;
constexpr uint8_t SEEK_FROM_END = 2;

FileHandle file_open(const char* name, uint8_t mode, Status* status);
uint16_t file_read(FileHandle handle, void* buffer, uint16_t count, Status* status);
// A count of 0 sets the file's length to the current position.
uint16_t file_write(FileHandle handle, const void* buffer, uint16_t count, Status* status);
// The offset is signed 32-bit, as a high and a low word; -1 is FFFFh:FFFFh. Returns the new
// position; where files may exceed 4 GiB (Linux), a position above it comes back modulo 2^32,
// while the file pointer itself stays exact.
uint32_t file_seek(FileHandle handle, uint8_t method, uint16_t offset_high, uint16_t offset_low,
                   Status* status);
void file_close(FileHandle handle, Status* status);
void file_get_times(FileHandle handle, FileTimes* times, Status* status);
void file_set_times(FileHandle handle, const FileTimes* times, Status* status);
void file_identity(const char* name, FileHandle handle, FileIdentity* identity, Status* status);
// Whether two identities name the same file.
bool file_same_identity(const FileIdentity* a, const FileIdentity* b);
