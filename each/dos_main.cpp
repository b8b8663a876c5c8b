// EOFEACH.COM: eoftrim-each on DOS. The switches and the names from the command tail, the
// patterns through Find First and Find Next, the report and the summary around the per-file
// routine. Written for size: every byte of the .COM counts.
#include "each/treat.hpp"
#include "platform/dos/dos.hpp"
#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "shell/harness.hpp"

static const char USAGE[] = "EOFEACH [/C] [/A] [/K] [/B] name...\r\n";

static const char MESSAGE_NOT_FOUND[] = "File not found";
static const char MESSAGE_FOLDER[] = "Cannot read directory";

static const uint16_t OUT = 1;
static const uint16_t ERR = 2;

static EachOptions options;
static bool out_failed;
// 1 when a file failed, /C found a marker or the report could not be written; 2 for a usage
// error.
static uint8_t errorlevel;

// The tail without its length byte, its blanks and switches turned into NULs, behind one NUL:
// a name starts where a NUL is followed by anything else.
static char names[1 + COMMAND_TAIL_CAPACITY + 1];
static FindRecord found;
// A name, or a pattern's folder and then the name found in it.
static char path[COMMAND_TAIL_CAPACITY + sizeof found.name];
static char line[sizeof path + 2 + EACH_LINE_SIZE + 2];
// Static: addressed directly, where one on the stack costs bytes at every use.
static EachResult result;

// Write File, not Display String, which would stop at a '$' in a name. A short write (a full
// disk) stops the run, as a failed one does.
static void write(uint16_t handle, const char* text, uint16_t size) {
    bool carry = false;
    uint16_t written = dos_write_file(handle, text, size, &carry);
    if (handle == OUT && (carry || written != size)) {
        out_failed = true;
        errorlevel = 1;
    }
}

// Copies `text` without its NUL; returns where the copy ends.
static char* put(char* at, const char* text) {
    while (*text != '\0') {
        *at++ = *text++;
    }
    return at;
}

static char* put_number(char* at, uint16_t n) {
    static char digits[6];
    char* p = digits + sizeof digits - 1;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n = static_cast<uint16_t>(n / 10);
    } while (n > 0);
    return put(at, p);
}

// What the summary counts, in its order: the files, then by outcome, where a cut shares the
// slot of a check's find and a failure takes that of a repeat, which this front-end never has.
enum Count : uint8_t {
    COUNT_FILES = EACH_REMOVED,
    COUNT_CHANGED = EACH_FOUND,
    COUNT_NO_MARKER = EACH_NO_MARKER,
    COUNT_BINARY = EACH_BINARY,
    COUNT_FAILED = EACH_REPEAT,
};
static uint16_t counts[COUNT_FAILED + 1];

static void report(const char* name) {
    ++counts[COUNT_FILES];
    // A failure, a cut file's included, counts as one; a cut and a check's find as changed.
    uint8_t outcome = result.outcome;
    if (each_failed(&result)) {
        outcome = COUNT_FAILED;
    } else if (outcome == EACH_REMOVED) {
        outcome = COUNT_CHANGED;
    }
    ++counts[outcome];
    if (outcome == COUNT_FAILED || result.outcome == EACH_FOUND) {
        errorlevel = 1;
    }
    char* at = put(line, name);
    *at++ = ':';
    *at++ = ' ';
    at += each_format(&result, options.all, at);
    *at++ = '\r';
    *at++ = '\n';
    write(OUT, line, static_cast<uint16_t>(at - line));
}

// The markers are left as they are: a failure's line has no count.
static void fail(const char* name, const char* message, uint16_t code) {
    result.outcome = EACH_FAILED;
    result.message = message;
    result.code = code;
    report(name);
}

static void treat(const char* name) {
    each_treat(name, &options, nullptr, nullptr, &result);
    report(name);
}

// A name without `*` or `?` is treated as it stands; a pattern yields every file it matches,
// in the order of the folder, named as the pattern's folder and the name DOS found.
static void treat_name(const char* name) {
    char* file = path;
    char* end = path;
    bool pattern = false;
    for (const char* p = name; *p != '\0'; ++p) {
        char c = *end++ = *p;
        if (c == '\\' || c == ':') {
            file = end;
        }
        if (c == '*' || c == '?') {
            pattern = true;
        }
    }
    if (!pattern) {
        return treat(name);
    }
    bool carry = false;
    uint16_t code = dos_find_first(name, &carry);
    if (carry) {
        // No match reads as a missing file does, whichever of the two codes DOS gives.
        return fail(name, MESSAGE_NOT_FOUND,
                    code == DOS_NO_MORE_FILES ? uint16_t{DOS_FILE_NOT_FOUND} : code);
    }
    while (!out_failed) {
        *put(file, found.name) = '\0';
        treat(path);
        code = dos_find_next(&carry);
        if (carry) {
            if (code != DOS_NO_MORE_FILES) {
                fail(name, MESSAGE_FOLDER, code);
            }
            return;
        }
    }
}

// The summary line, where a byte from 1 to 7 stands for the count of that number in `counts`
// plus one, for where "file" may take an "s", or for the word of what changed.
static const uint8_t PLURAL = COUNT_FAILED + 2;
static const uint8_t CHANGED = COUNT_FAILED + 3;
static constexpr char SUMMARY[] =
    "EOFEACH: \1 file\6: \2 \7, \3 without marker, \4 skipped as binary, \5 failed\r\n";
static_assert(SUMMARY[9] == COUNT_FILES + 1 && SUMMARY[15] == PLURAL && SUMMARY[20] == CHANGED,
              "the summary's codes");

static void summary() {
    char* at = line;
    for (const char* t = SUMMARY; *t != '\0'; ++t) {
        uint8_t c = static_cast<uint8_t>(*t);
        if (c == PLURAL) {
            if (counts[COUNT_FILES] != 1) {
                *at++ = 's';
            }
        } else if (c == CHANGED) {
            // Only one of the two occurs in a run, by /C.
            at = put(at, options.check ? "with marker" : "removed");
        } else if (c <= COUNT_FAILED + 1) {
            at = put_number(at, counts[c - 1]);
        } else {
            *at++ = *t;
        }
    }
    write(ERR, line, static_cast<uint16_t>(at - line));
}

// In the order of EachOptions' members, then the help; `switched` has one more, for a switch
// that is none of these.
static const char SWITCHES[] = "cakb?";
static const uint8_t SWITCH_HELP = 4;
static const uint8_t SWITCH_UNKNOWN = sizeof SWITCHES - 1;
static bool switched[SWITCH_UNKNOWN + 1];
static bool named;

// Copies the tail into `names`, its blanks and control characters and its switches turned
// into NULs, and sets the switches, which may stand anywhere, as a DOS command's do: `/C/A`,
// but not `/CA`.
static void read_tail() {
    const uint8_t* tail = dos_command_tail();
    uint8_t size = tail[0] & 0x7F;
    // names[i] holds what tail[i] does; the CR that ends the tail is no switch letter.
    for (uint8_t i = 1; i <= size; ++i) {
        uint8_t c = tail[i];
        if (c == '/') {
            uint8_t letter = tail[++i] | 0x20;
            uint8_t k = 0;
            while (SWITCHES[k] != '\0' && static_cast<uint8_t>(SWITCHES[k]) != letter) {
                ++k;
            }
            switched[k] = true;
            if (tail[i + 1] > ' ' && tail[i + 1] != '/') {
                switched[SWITCH_UNKNOWN] = true;
            }
        } else if (c > ' ') {
            names[i] = static_cast<char>(c);
            named = true;
        }
    }
    options = {switched[0], switched[1], switched[2], switched[3]};
}

// Entered from the backend's start-up.
void harness_start() {
    read_tail();
    // The usage: asked for, on standard output; after a usage error, on standard error.
    if (switched[SWITCH_UNKNOWN] || !(named || switched[SWITCH_HELP])) {
        errorlevel = 2;
    }
    if (errorlevel != 0 || switched[SWITCH_HELP]) {
        write(errorlevel != 0 ? ERR : OUT, USAGE, sizeof USAGE - 1);
        dos_terminate(errorlevel);
    }
    dos_set_dta(&found);
    for (const char* p = names + 1; p < names + sizeof names && !out_failed; ++p) {
        if (p[-1] == '\0' && *p != '\0') {
            treat_name(p);
        }
    }
    summary();
    dos_terminate(errorlevel);
}
