// EOFEACH.COM: eoftrim-each on DOS. The switches and the names from the command tail, the
// patterns through Find First and Find Next, the report and the summary around the per-file
// routine.
#include "each/treat.hpp"
#include "platform/dos/dos.hpp"
#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "shell/harness.hpp"

static constexpr char HELP[] = "EOFEACH [/C] [/A] [/K] [/B] name...\r\n"
                               "/C check, change nothing  /A all trailing markers\r\n"
                               "/K keep date and time     /B binary files too\r\n";
static const uint16_t USAGE_SIZE = 37; // the first line of HELP
static_assert(HELP[USAGE_SIZE - 1] == '\n' && HELP[USAGE_SIZE - 2] == '\r', "HELP's first line");

static const char MESSAGE_NOT_FOUND[] = "File not found";
static const char MESSAGE_FOLDER[] = "Cannot read directory";

static const uint16_t OUT = 1;
static const uint16_t ERR = 2;

static EachOptions options;
static bool out_failed;
// By outcome; a failure, a cut file's included, counts as EACH_FAILED.
static uint16_t counts[EACH_FAILED + 1];

// The names of the tail, each NUL-terminated, then an empty one.
static char names[COMMAND_TAIL_CAPACITY + 2];
static FindRecord found;
// A pattern's folder, then the name found in it.
static char path[COMMAND_TAIL_CAPACITY + sizeof found.name];
static char line[sizeof path + 2 + EACH_LINE_SIZE + 2];

static uint16_t length(const char* text) {
    uint16_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

// Write File, not Display String, which would stop at a '$' in a name. A short write (a full
// disk) stops the run, as a failed one does.
static void write(uint16_t handle, const char* text, uint16_t size) {
    bool carry = false;
    uint16_t written = dos_write_file(handle, text, size, &carry);
    if (carry || written != size) {
        out_failed = out_failed || handle == OUT;
    }
}

static char* put(char* at, const char* text) {
    while (*text != '\0') {
        *at++ = *text++;
    }
    return at;
}

static void report(const char* name, const EachResult* result) {
    ++counts[each_failed(result) ? uint8_t{EACH_FAILED} : result->outcome];
    char* at = put(put(line, name), ": ");
    at += each_format(result, options.all, at);
    *at++ = '\r';
    *at++ = '\n';
    write(OUT, line, static_cast<uint16_t>(at - line));
}

// Static: addressed directly, where one on the stack costs bytes at every use.
static EachResult result;

static void treat(const char* name) {
    each_treat(name, &options, nullptr, nullptr, &result);
    report(name, &result);
}

static void fail(const char* name, const char* message, uint16_t code) {
    result = {EACH_FAILED, message, 0, code};
    report(name, &result);
}

static bool is_pattern(const char* name) {
    for (; *name != '\0'; ++name) {
        if (*name == '*' || *name == '?') {
            return true;
        }
    }
    return false;
}

// Every file the pattern matches, in the order of the folder, named as the pattern's folder
// and the name DOS found.
static void treat_pattern(const char* pattern) {
    char* name = path;
    char* end = path;
    for (const char* p = pattern; *p != '\0'; ++p) {
        *end++ = *p;
        if (*p == '\\' || *p == ':') {
            name = end;
        }
    }
    bool carry = false;
    uint16_t code = dos_find_first(pattern, &carry);
    if (carry) {
        // No match reads as a missing file does, whichever of the two codes DOS gives.
        return fail(pattern, MESSAGE_NOT_FOUND,
                    code == DOS_NO_MORE_FILES ? uint16_t{DOS_FILE_NOT_FOUND} : code);
    }
    while (!out_failed) {
        *put(name, found.name) = '\0';
        treat(path);
        code = dos_find_next(&carry);
        if (carry) {
            if (code != DOS_NO_MORE_FILES) {
                fail(pattern, MESSAGE_FOLDER, code);
            }
            return;
        }
    }
}

static char* put_count(char* at, uint16_t n, const char* after) {
    char digits[6];
    char* p = digits + sizeof digits - 1;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n = static_cast<uint16_t>(n / 10);
    } while (n > 0);
    return put(put(at, p), after);
}

static void summary() {
    uint16_t files = 0;
    for (uint16_t count : counts) {
        files = static_cast<uint16_t>(files + count);
    }
    char* at = put(line, "EOFEACH: ");
    at = put_count(at, files, files == 1 ? " file: " : " files: ");
    // Only one of the two occurs in a run, by /C.
    at = put_count(at, static_cast<uint16_t>(counts[EACH_REMOVED] + counts[EACH_FOUND]),
                   options.check ? " with marker, " : " removed, ");
    at = put_count(at, counts[EACH_NO_MARKER], " without marker, ");
    at = put_count(at, counts[EACH_BINARY], " skipped as binary, ");
    at = put_count(at, counts[EACH_FAILED], " failed\r\n");
    write(ERR, line, static_cast<uint16_t>(at - line));
}

// In the order of EachOptions' members, then the help.
static const char SWITCHES[] = "cakb?";
static bool switched[sizeof SWITCHES - 1];

// Splits the tail into names and sets the switches, which may stand anywhere, as a DOS
// command's do. Returns false for an unknown switch. `names` is zero beyond what is written,
// so the list ends by itself.
static bool read_tail() {
    const uint8_t* tail = dos_command_tail();
    const uint8_t* end = tail + 1 + (tail[0] & 0x7F);
    char* at = names;
    for (const uint8_t* p = tail + 1; p < end; ++p) {
        char c = static_cast<char>(*p);
        if (c == '/') {
            char letter = static_cast<char>(++p < end ? *p | 0x20 : ' ');
            uint8_t i = 0;
            while (SWITCHES[i] != letter) {
                if (SWITCHES[i++] == '\0') {
                    return false;
                }
            }
            switched[i] = true;
            if (p + 1 < end && p[1] != ' ' && p[1] != '\t' && p[1] != '/') {
                return false;
            }
            c = ' ';
        }
        if (c == ' ' || c == '\t') {
            c = '\0';
        }
        if (c != '\0' || (at != names && at[-1] != '\0')) {
            *at++ = c;
        }
    }
    options = {switched[0], switched[1], switched[2], switched[3]};
    return true;
}

// Entered from the backend's start-up.
void harness_start() {
    bool ok = read_tail();
    bool help = switched[4];
    if (!ok || (names[0] == '\0' && !help)) {
        write(ERR, HELP, USAGE_SIZE);
        dos_terminate(2);
    }
    if (help) {
        write(OUT, HELP, sizeof HELP - 1);
        dos_terminate(0);
    }
    dos_set_dta(&found);
    for (const char* name = names; *name != '\0' && !out_failed; name += length(name) + 1) {
        if (is_pattern(name)) {
            treat_pattern(name);
        } else {
            treat(name);
        }
    }
    summary();
    bool bad = counts[EACH_FAILED] > 0 || out_failed || counts[EACH_FOUND] > 0;
    dos_terminate(bad ? 1 : 0);
}
