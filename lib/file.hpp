// File services: thin operations over the DOS handle services. Each one sets *status to 0
// on success and to the DOS error code on failure; its result means something only when
// *status is 0.
#pragma once

#include <stdint.h>

using Status = uint16_t;
using FileHandle = uint16_t;

constexpr uint8_t OPEN_READ_WRITE = 2;
constexpr uint8_t SEEK_FROM_END = 2;

FileHandle file_open(const char* name, uint8_t mode, Status* status);
uint16_t file_read(FileHandle handle, void* buffer, uint16_t count, Status* status);
// A count of 0 sets the file's length to the current position.
uint16_t file_write(FileHandle handle, const void* buffer, uint16_t count, Status* status);
// The offset is signed 32-bit, as a high and a low word; -1 is FFFFh:FFFFh.
uint32_t file_seek(FileHandle handle, uint8_t method, uint16_t offset_high, uint16_t offset_low,
                   Status* status);
void file_close(FileHandle handle, Status* status);
