// eoftrim-each's treatment of one file, shared by its front-ends on every host: open, the
// repeat check, the binary guard, the trailing markers, the cut and the dates, then close.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/file.hpp"

struct EachOptions {
    bool check;     // change nothing; say whether the file would be cut
    bool all;       // every trailing marker, not only the last byte
    bool keep_date; // the file's times stay what they were
    bool binary;    // treat a file with a NUL in its first block too
};

// How a file ended. A failure carries the DOS error code of the step that failed.
enum EachOutcome : uint8_t {
    EACH_REMOVED,   // cut; a failed close or a failed date restore is a failure all the same
    EACH_FOUND,     // a check: it would be cut
    EACH_NO_MARKER, // nothing to cut, the empty file included
    EACH_BINARY,    // spared: a NUL in its first block
    EACH_REPEAT,    // named before in this run: left alone
    EACH_FAILED,
};

struct EachResult {
    uint8_t outcome;     // an EachOutcome
    const char* message; // what the line says, without the count or the code
    uint32_t markers;    // how many trailing markers were cut or found
    Status code;         // 0, or the DOS error code of the step that failed
};

// The block the guard reads from the start of a file, and the back-reading unit.
constexpr uint16_t EACH_BLOCK = 8192;

// Whether a file of this identity was treated before in the run; records it when it was not.
// The table is the caller's.
using EachSeen = bool (*)(const FileIdentity* identity, void* table);

// Treats the file `name` by `options` and closes it again. With `seen` null, no repeat check.
void each_treat(const char* name, const EachOptions* options, EachSeen seen, void* table,
                EachResult* result);

// The text after "name: " for `result`: its message, the count with `all`, and the code after
// a failure. Returns the length; `line` holds at least EACH_LINE_SIZE bytes.
constexpr size_t EACH_LINE_SIZE = 96;
size_t each_format(const EachResult* result, bool all, char* line);

// Whether the result counts as a failure of the run.
bool each_failed(const EachResult* result);
