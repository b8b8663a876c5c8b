#include "job/eof_marker.hpp"

#include "lib/console.hpp"
#include "lib/file.hpp"
#include "platform/dos_errors.hpp"
#include "shell/command_tail.hpp"

// Positions on the last byte of the file; returns that position.
static uint32_t seek_last_byte(FileHandle handle, Status* status) {
    return file_seek(handle, SEEK_FROM_END, 0xFFFF, 0xFFFF, status);
}

static uint8_t finish(const char* message, Status status) {
    put_string(message);
    return static_cast<uint8_t>(status);
}

uint8_t remove_eof_marker() {
    Status status = 0;
    if (arg_table.arg_count == 0) {
        return finish("Filename not specified\r\n", status);
    }

    FileHandle handle = file_open(arg_table.arg_words[0], OPEN_READ_WRITE, &status);
    if (status != 0) {
        return finish(MESSAGE_FILE_NOT_FOUND, status);
    }

    uint32_t last_position = seek_last_byte(handle, &status);
    if (status != 0) {
        return finish("Invalid location\r\n", status);
    }

    uint8_t last = 0;
    uint16_t count = file_read(handle, &last, 1, &status);
    if (status != 0 || count != 1) {
        return finish("Cannot read file\r\n", status);
    }
    if (last != EOF_MARKER) {
        return finish("No EOF marker found\r\n", status);
    }

    // The read left the position at the end; without this positioning the cut would not
    // shorten the file, so its failure must end the run. A last byte elsewhere than before
    // means the file changed since the read: the byte there is not the marker that was read.
    uint32_t cut_position = seek_last_byte(handle, &status);
    if (status != 0) {
        return finish("Invalid location\r\n", status);
    }
    if (cut_position != last_position) {
        return finish("Invalid location\r\n", DOS_SEEK_ERROR);
    }

    file_write(handle, &last, 0, &status);
    if (status != 0) {
        return finish("Cannot truncate file\r\n", status);
    }

    file_close(handle, &status);
    return finish(MESSAGE_REMOVED, status);
}
