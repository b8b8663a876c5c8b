#include <windows.h>

#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "shell/harness.hpp"

// A length byte, at most 127 characters, and the closing CR.
static uint8_t command_tail[1 + 127 + 1];

const uint8_t* dos_command_tail() { return command_tail; }

static const uint8_t TAIL_LIMIT = 127;

// Why the command line cannot be passed on, and the return code that says so.
struct Refusal {
    const char* what;
    const char* name; // the argument concerned, or 0
    uint16_t code;
};

static bool append(uint8_t* length, const char* bytes, size_t size) {
    if (*length + size > TAIL_LIMIT) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        command_tail[1 + *length + i] = static_cast<uint8_t>(bytes[i]);
    }
    *length = static_cast<uint8_t>(*length + size);
    return true;
}

// The raw command line after the program's own name, which may be quoted.
static const char* after_program_name(const char* line) {
    if (*line == '"') {
        ++line;
        while (*line != '\0' && *line != '"') {
            ++line;
        }
        return *line == '"' ? line + 1 : line;
    }
    while (*line != '\0' && *line != ' ' && *line != '\t') {
        ++line;
    }
    return line;
}

// Whether the folder that would hold `name` exists (true for a name without one). `name` is
// cut at its last separator for the look-up and then restored.
static bool folder_exists(char* name) {
    char* separator = nullptr;
    for (char* p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') {
            separator = p;
        }
    }
    if (separator == nullptr || separator == name) {
        return true;
    }
    char kept = *separator;
    *separator = '\0';
    DWORD attributes = GetFileAttributesA(name);
    *separator = kept;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

static const Refusal TOO_LONG = {"the command line is longer than 127 bytes", nullptr,
                                 DOS_INVALID_PARAMETER};

// A quoted argument carries blanks, which would split it into words: it is passed on as its
// short name, which has none. Returns 0, or what stands in the way.
static const Refusal* append_short_name(uint8_t* length, char* name) {
    static Refusal refusal;
    if (*name == '\0') {
        refusal = {"an empty quoted argument cannot be passed on", nullptr, DOS_INVALID_PARAMETER};
        return &refusal;
    }
    char short_name[MAX_PATH];
    DWORD size = GetShortPathNameA(name, short_name, sizeof short_name);
    if (size == 0) {
        // Wine says file not found for a missing folder too; DOS's open says path not found.
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND && !folder_exists(name)) {
            error = ERROR_PATH_NOT_FOUND;
        }
        refusal = {"has no short name", name, win32_dos_error(error)};
        return &refusal;
    }
    if (size >= sizeof short_name) {
        return &TOO_LONG;
    }
    for (DWORD i = 0; i < size; ++i) {
        if (short_name[i] == ' ') {
            refusal = {"has no short name without blanks", name, DOS_INVALID_PARAMETER};
            return &refusal;
        }
    }
    return append(length, short_name, size) ? nullptr : &TOO_LONG;
}

// Builds the tail from the raw command line as DOS would hand it over: blanks, tabs and
// unquoted words byte for byte; a word with quotes becomes the short name of its unquoted text.
static const Refusal* build_command_tail(const char* line) {
    static char argument[32768];
    uint8_t length = 0;
    const char* p = after_program_name(line);
    while (*p != '\0') {
        if (*p == ' ') {
            if (!append(&length, p, 1)) {
                return &TOO_LONG;
            }
            ++p;
            continue;
        }
        const char* start = p;
        size_t size = 0;
        bool quoted = false;
        bool inside = false;
        while (*p != '\0' && (inside || *p != ' ')) {
            if (*p == '"') {
                quoted = true;
                inside = !inside;
            } else if (size + 1 < sizeof argument) {
                argument[size++] = *p;
            }
            ++p;
        }
        argument[size] = '\0';
        if (!quoted) {
            if (!append(&length, start, static_cast<size_t>(p - start))) {
                return &TOO_LONG;
            }
            continue;
        }
        const Refusal* refusal = append_short_name(&length, argument);
        if (refusal != nullptr) {
            return refusal;
        }
    }
    command_tail[0] = length;
    command_tail[1 + length] = '\r';
    return nullptr;
}

static size_t length_of(const char* text) {
    size_t size = 0;
    while (text[size] != '\0') {
        ++size;
    }
    return size;
}

static void write_text(const char* text) { win32_write_error(text, length_of(text)); }

[[noreturn]] static void refuse(const Refusal* refusal) {
    write_text("eoftrim: ");
    if (refusal->name != nullptr) {
        write_text("\"");
        write_text(refusal->name);
        write_text("\" ");
    }
    write_text(refusal->what);
    const char* meaning = dos_error_meaning(refusal->code);
    if (refusal->code != DOS_INVALID_PARAMETER && meaning != nullptr) {
        write_text(" (");
        write_text(meaning);
        write_text(")");
    }
    write_text("\r\n");
    ExitProcess(refusal->code);
}

extern "C" [[noreturn]] void win32_start() {
    const Refusal* refusal = build_command_tail(GetCommandLineA());
    if (refusal != nullptr) {
        refuse(refusal);
    }
    harness_start();
}
