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

static void finish(EachResult* result, uint8_t outcome, const char* message, Status code) {
    result->outcome = outcome;
    result->message = message;
    result->code = code;
}

static void fail(EachResult* result, const char* message, Status code) {
    finish(result, EACH_FAILED, message, code);
}

// Reads up to `count` bytes at the current position into the block; fewer only at the end.
static uint16_t read_block(FileHandle handle, uint16_t count, Status* status) {
    uint16_t got = 0;
    while (got < count) {
        uint16_t n = file_read(handle, block + got, static_cast<uint16_t>(count - got), status);
        if (*status != 0 || n == 0) {
            break;
        }
        got = static_cast<uint16_t>(got + n);
    }
    return got;
}

// Moves to `back` bytes before the end; returns the new position, modulo 2^32.
static uint32_t seek_back(FileHandle handle, uint32_t back, Status* status) {
    uint32_t offset = 0u - back;
    return file_seek(handle, SEEK_FROM_END, static_cast<uint16_t>(offset >> 16),
                     static_cast<uint16_t>(offset & 0xFFFF), status);
}

// The 1Ah bytes that end the first `size` bytes of the block.
static uint16_t trailing_markers(uint16_t size) {
    uint16_t count = 0;
    while (count < size && block[size - 1 - count] == EOF_MARKER) {
        ++count;
    }
    return count;
}

// Counts the markers that end the file, reading back from its end a block at a time; only
// the last byte without `all`. `end` is the file's size modulo 2^32. Sets *empty for a file
// with no byte at all (which some systems let one position before).
static uint32_t count_from_end(FileHandle handle, uint32_t end, bool all, bool* empty,
                               EachResult* result) {
    // A size that is a whole multiple of 4 GiB reads as 0.
    uint32_t room = end != 0 ? end : MAX_BACK;
    uint32_t counted = 0;
    *empty = false;
    for (;;) {
        uint32_t left = room - counted;
        uint16_t want = left < EACH_BLOCK ? static_cast<uint16_t>(left) : EACH_BLOCK;
        if (!all && want > 1) {
            want = 1;
        }
        if (want == 0) {
            return counted;
        }
        Status status = 0;
        seek_back(handle, counted + want, &status);
        if (status != 0) {
            *empty = end == 0 && counted == 0;
            fail(result, MESSAGE_LOCATION, status);
            return 0;
        }
        uint16_t got = read_block(handle, want, &status);
        if (status != 0) {
            fail(result, MESSAGE_READ, status);
            return 0;
        }
        if (got != want) {
            *empty = end == 0 && counted == 0 && got == 0;
            // Shorter than its size said a moment ago: the file changed.
            fail(result, MESSAGE_LOCATION, DOS_SEEK_ERROR);
            return 0;
        }
        uint16_t markers = trailing_markers(got);
        counted += markers;
        if (markers < got || !all) {
            return counted;
        }
    }
}

// The first block, from the start of a file that can be positioned: a NUL marks it binary.
// Returns how many bytes it holds, or sets a failure or the binary outcome.
// `end` is the file's size modulo 2^32.
static uint16_t guard(FileHandle handle, uint32_t end, bool* binary, EachResult* result) {
    Status status = 0;
    *binary = false;
    file_seek(handle, SEEK_FROM_START, 0, 0, &status);
    if (status != 0) {
        fail(result, MESSAGE_LOCATION, status);
        return 0;
    }
    // Usually one read; a file system may answer a read short of the end, and a NUL after
    // that answer must not go unseen.
    uint16_t got = 0;
    for (;;) {
        uint16_t n =
            file_read(handle, block + got, static_cast<uint16_t>(EACH_BLOCK - got), &status);
        if (status != 0) {
            fail(result, MESSAGE_READ, status);
            return 0;
        }
        got = static_cast<uint16_t>(got + n);
        if (n == 0 || got == EACH_BLOCK || got == end) {
            break;
        }
    }
    for (uint16_t i = 0; i < got; ++i) {
        if (block[i] == 0) {
            *binary = true;
            finish(result, EACH_BINARY, MESSAGE_BINARY, 0);
            return got;
        }
    }
    return got;
}

// Everything between the open and the close. Returns with the outcome set.
static void treat_open(const char* name, FileHandle handle, const EachOptions* options,
                       EachSeen seen, void* table, EachResult* result) {
    Status status = 0;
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
    FileTimes times;
    if (keep) {
        file_get_times(handle, &times, &status);
        if (status != 0) {
            return fail(result, MESSAGE_DATE, status);
        }
    }

    uint32_t end = file_seek(handle, SEEK_FROM_END, 0, 0, &status);
    if (status != 0) {
        return fail(result, MESSAGE_LOCATION, status);
    }
    uint32_t markers = 0;
    bool counted = false;
    if (!options->binary) {
        bool binary = false;
        uint16_t got = guard(handle, end, &binary, result);
        if (binary || result->outcome == EACH_FAILED) {
            return;
        }
        // The block holds the whole file: its end needs no second read.
        if (got < EACH_BLOCK && got == end) {
            markers = trailing_markers(got);
            if (!options->all && markers > 1) {
                markers = 1;
            }
            counted = true;
        }
    }
    if (!counted) {
        bool empty = false;
        markers = count_from_end(handle, end, options->all, &empty, result);
        if (empty) {
            return finish(result, EACH_NO_MARKER, MESSAGE_NO_MARKER, 0);
        }
        if (result->outcome == EACH_FAILED) {
            return;
        }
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
    uint32_t cut = seek_back(handle, markers, &status);
    if (status != 0) {
        return fail(result, MESSAGE_LOCATION, status);
    }
    if (cut != end - markers) {
        return fail(result, MESSAGE_LOCATION, DOS_SEEK_ERROR);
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
    result->outcome = EACH_NO_MARKER;
    result->markers = 0;
    result->code = 0;
    Status status = 0;
    FileHandle handle = file_open(name, OPEN_READ_WRITE, &status);
    if (status != 0) {
        return fail(result, MESSAGE_NOT_FOUND, status);
    }
    treat_open(name, handle, options, seen, table, result);
    // Only a cut file has anything to lose at the close.
    file_close(handle, &status);
    if (status != 0 && result->outcome == EACH_REMOVED && result->code == 0) {
        result->code = status;
    }
}

static const char HEX[] = "0123456789ABCDEF";

static size_t put_text(char* line, size_t at, const char* text) {
    while (*text != '\0') {
        line[at++] = *text++;
    }
    return at;
}

size_t each_format(const EachResult* result, bool all, char* line) {
    size_t at = put_text(line, 0, result->message);
    bool counts = result->outcome == EACH_REMOVED || result->outcome == EACH_FOUND;
    if (all && counts) {
        char digits[10];
        size_t used = 0;
        uint32_t n = result->markers;
        do {
            digits[used++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n > 0);
        at = put_text(line, at, ", ");
        while (used > 0) {
            line[at++] = digits[--used];
        }
        at = put_text(line, at, result->markers == 1 ? " marker" : " markers");
    }
    if (result->code != 0) {
        at = put_text(line, at, " (");
        line[at++] = HEX[(result->code >> 4) & 0x0F];
        line[at++] = HEX[result->code & 0x0F];
        at = put_text(line, at, "h)");
    }
    line[at] = '\0';
    return at;
}

bool each_failed(const EachResult* result) {
    return result->outcome == EACH_FAILED || result->code != 0;
}
