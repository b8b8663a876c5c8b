#include "each/treat.hpp"

#include "job/eof_marker.hpp"
#include "platform/dos_errors.hpp"

static const char MESSAGE_NOT_FOUND[] = "File not found";
static const char MESSAGE_UNIDENTIFIED[] = "Cannot identify file";
static const char MESSAGE_REPEAT[] = "Already treated in this run";
static const char MESSAGE_LOCATION[] = "Invalid location";
static const char MESSAGE_READ[] = "Cannot read file";
static const char MESSAGE_BINARY[] = "Skipped as binary";
static const char MESSAGE_NO_MARKER[] = "No EOF marker found";
static const char MESSAGE_FOUND[] = "EOF marker found";
static const char MESSAGE_DATE[] = "Cannot keep the date";
static const char MESSAGE_TRUNCATE[] = "Cannot truncate file";
static const char MESSAGE_REMOVED_TEXT[] = "EOF removed sucessfully";
static const char MESSAGE_DATE_LOST[] = "EOF removed sucessfully but the date not kept";

// Back-reading never reaches further than a signed 32-bit offset from the end can.
static const uint32_t MAX_BACK = 0x7FFF0000;

static uint8_t block[EACH_BLOCK];
// Static, as the block is: on DOS one addressed directly costs fewer bytes at every use than
// one on the stack.
static FileHandle handle;
static Status status;
static FileTimes times;

static void finish(EachResult* result, uint8_t outcome, const char* message, Status code) {
    result->outcome = outcome;
    result->message = message;
    result->code = code;
}

static void fail(EachResult* result, const char* message, Status code) {
    finish(result, EACH_FAILED, message, code);
}

// Reads up to `count` bytes at the current position into the block; fewer only at the end. A
// file system may answer a read short of the end, and what follows must not go unseen.
static uint16_t read_block(uint16_t count) {
    uint16_t got = 0;
    while (got < count) {
        uint16_t n = file_read(handle, block + got, static_cast<uint16_t>(count - got), &status);
        if (status != 0 || n == 0) {
            break;
        }
        got = static_cast<uint16_t>(got + n);
    }
    return got;
}

// Moves to `back` bytes before the end; returns the new position, modulo 2^32.
static uint32_t seek_back(uint32_t back) {
    uint32_t offset = 0u - back;
    return file_seek(handle, SEEK_FROM_END, static_cast<uint16_t>(offset >> 16),
                     static_cast<uint16_t>(offset & 0xFFFF), &status);
}

// The least of the first `size` bytes of the block (FFh for none): a loop without an early
// exit, which the compiler runs many bytes at a time (a byte at a time, the scan for a NUL was
// a twentieth of a small file's time).
static uint8_t lowest_byte(uint16_t size) {
    uint8_t lowest = 0xFF;
    for (uint16_t i = 0; i < size; ++i) {
        lowest = block[i] < lowest ? block[i] : lowest;
    }
    return lowest;
}

// The 1Ah bytes that end the first `size` bytes of the block.
static uint16_t trailing_markers(uint16_t size) {
    uint16_t count = 0;
    while (count < size && block[size - 1 - count] == EOF_MARKER) {
        ++count;
    }
    return count;
}

// Everything between the open and the close. Returns with the outcome set.
static void treat_open(const char* name, const EachOptions* options, EachSeen seen, void* table,
                       EachResult* result) {
    if (seen != nullptr) {
        FileIdentity identity;
        file_identity(name, handle, &identity, &status);
        if (status != 0) {
            return fail(result, MESSAGE_UNIDENTIFIED, status);
        }
        if (seen(&identity, table)) {
            return finish(result, EACH_REPEAT, MESSAGE_REPEAT, 0);
        }
    }
    // Read before anything else, since reading the file may change its access time.
    bool keep = options->keep_date && !options->check;
    if (keep) {
        file_get_times(handle, &times, &status);
        if (status != 0) {
            return fail(result, MESSAGE_DATE, status);
        }
    }

    // The size modulo 2^32: a whole multiple of 4 GiB reads as 0.
    uint32_t end = seek_back(0);
    if (status != 0) {
        return fail(result, MESSAGE_LOCATION, status);
    }
    bool all = options->all;
    uint32_t markers = 0;
    bool whole = false;
    if (!options->binary) {
        // The first block: a NUL marks the file binary. Of a file it holds whole, it is also
        // the end, which then needs no read of its own; the read asks for no more than that.
        file_seek(handle, SEEK_FROM_START, 0, 0, &status);
        if (status != 0) {
            return fail(result, MESSAGE_LOCATION, status);
        }
        uint16_t want = end - 1 < EACH_BLOCK ? static_cast<uint16_t>(end) : EACH_BLOCK;
        uint16_t got = read_block(want);
        if (status != 0) {
            return fail(result, MESSAGE_READ, status);
        }
        if (lowest_byte(got) == 0) {
            return finish(result, EACH_BINARY, MESSAGE_BINARY, 0);
        }
        if (got == end) {
            markers = trailing_markers(got);
            if (!all && markers > 1) {
                markers = 1;
            }
            whole = true;
        }
    }
    // Back from the end a block at a time, only the last byte without `all`.
    uint32_t room = end != 0 ? end : MAX_BACK;
    while (!whole && markers < room) {
        uint32_t left = room - markers;
        uint16_t want = !all ? 1 : left < EACH_BLOCK ? static_cast<uint16_t>(left) : EACH_BLOCK;
        seek_back(markers + want);
        uint16_t got = 0;
        if (status == 0) {
            got = read_block(want);
            if (status != 0) {
                return fail(result, MESSAGE_READ, status);
            }
        }
        if (status != 0 || got != want) {
            // A file with no byte at all, where the system let the seek before its start.
            if (end == 0 && markers == 0 && got == 0) {
                return finish(result, EACH_NO_MARKER, MESSAGE_NO_MARKER, 0);
            }
            // Shorter than its size said a moment ago: the file changed.
            return fail(result, MESSAGE_LOCATION, status != 0 ? status : Status{DOS_SEEK_ERROR});
        }
        uint16_t found = trailing_markers(got);
        markers += found;
        whole = found < got || !all;
    }
    result->markers = markers;
    if (markers == 0) {
        return finish(result, EACH_NO_MARKER, MESSAGE_NO_MARKER, 0);
    }
    if (options->check) {
        return finish(result, EACH_FOUND, MESSAGE_FOUND, 0);
    }

    // A file whose times cannot be set is not cut, so that -k never loses a date.
    if (keep) {
        file_set_times(handle, &times, &status);
        if (status != 0) {
            return fail(result, MESSAGE_DATE, status);
        }
    }
    // The end elsewhere than before means the file changed since it was read.
    uint32_t cut = seek_back(markers);
    if (status != 0 || cut != end - markers) {
        return fail(result, MESSAGE_LOCATION, status != 0 ? status : Status{DOS_SEEK_ERROR});
    }
    file_write(handle, block, 0, &status);
    if (status != 0) {
        return fail(result, MESSAGE_TRUNCATE, status);
    }
    finish(result, EACH_REMOVED, MESSAGE_REMOVED_TEXT, 0);
    if (keep) {
        file_set_times(handle, &times, &status);
        if (status != 0) {
            finish(result, EACH_REMOVED, MESSAGE_DATE_LOST, status);
        }
    }
}

void each_treat(const char* name, const EachOptions* options, EachSeen seen, void* table,
                EachResult* result) {
    // Every end of the treatment sets the outcome, its message and its code.
    result->markers = 0;
    handle = file_open(name, OPEN_READ_WRITE, &status);
    if (status != 0) {
        return fail(result, MESSAGE_NOT_FOUND, status);
    }
    treat_open(name, options, seen, table, result);
    // Only a cut file has anything to lose at the close.
    file_close(handle, &status);
    if (status != 0 && result->outcome == EACH_REMOVED && result->code == 0) {
        result->code = status;
    }
}

static char* put_text(char* at, const char* text) {
    while (*text != '\0') {
        *at++ = *text++;
    }
    return at;
}

size_t each_format(const EachResult* result, bool all, char* line) {
    char* at = put_text(line, result->message);
    // A count for the two outcomes that have one: EACH_REMOVED and EACH_FOUND.
    if (all && result->outcome <= EACH_FOUND) {
        // ", " and the digits, written back from the end.
        char count[13];
        char* first = count + sizeof count - 1;
        *first = '\0';
        uint32_t n = result->markers;
        do {
            *--first = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n > 0);
        *--first = ' ';
        *--first = ',';
        at = put_text(put_text(at, first), " marker");
        if (result->markers != 1) {
            *at++ = 's';
        }
    }
    if (result->code != 0) {
        at = put_text(at, " (");
        for (int shift = 4; shift >= 0; shift -= 4) {
            uint8_t digit = (result->code >> shift) & 0x0F;
            *at++ = static_cast<char>(digit < 10 ? '0' + digit : 'A' - 10 + digit);
        }
        at = put_text(at, "h)");
    }
    *at = '\0';
    return static_cast<size_t>(at - line);
}

bool each_failed(const EachResult* result) {
    return result->outcome == EACH_FAILED || result->code != 0;
}
