/*
 * Turns the host's command line into a DOS command tail and hands control to the harness, or, if
 * the tail is refused, prints one line to standard error and exits with the refusal's code. Both
 * accessors read the one static command_line, so they depend on win32_start having filled it
 * first.
 */
#include <windows.h>

#include "platform/command_line.hpp"
#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "shell/harness.hpp"

static WindowsCommandLine command_line;

const uint8_t* dos_command_tail() { return command_line.tail.bytes; }

const char* win32_long_name(const char* word) { return windows_long_name(&command_line, word); }

// Whether the folder that would hold `name` exists (true for a name without one).
static bool folder_exists(const char* name) {
    static char folder[WINDOWS_LINE_CAPACITY];
    size_t separator = 0;
    for (size_t i = 0; name[i] != '\0' && i < sizeof folder; ++i) {
        if (name[i] == '\\' || name[i] == '/') {
            separator = i;
        }
        folder[i] = name[i];
    }
    // Zero covers a name without a separator and one whose only separator is at index 0, as in
    // \X.TXT, which lies in the root. For SUBDIR\X.TXT the last separator is at 6, and the cut
    // leaves SUBDIR.
    if (separator == 0) {
        return true;
    }
    folder[separator] = '\0';
    DWORD attributes = GetFileAttributesA(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Handed to windows_build_tail as a callback; `code` is written only when the result is 0.
static size_t short_name_of(const char* name, char* short_name, size_t capacity, uint16_t* code) {
    DWORD size = GetShortPathNameA(name, short_name, static_cast<DWORD>(capacity));
    if (size == 0) {
        *code = win32_dos_name_error(GetLastError(), folder_exists(name));
    }
    return size;
}

static void write_text(const char* text) { win32_write_error(text, command_text_length(text)); }

[[noreturn]] static void refuse(const TailRefusal* refusal) {
    write_text("eoftrim: ");
    if (refusal->name != nullptr) {
        write_text("\"");
        write_text(refusal->name);
        write_text("\" ");
    }
    write_text(refusal->what);
    const char* meaning = dos_error_meaning(refusal->code);
    // The meaning is left out for DOS_INVALID_PARAMETER and for a code that has none; the exit
    // code carries the number either way.
    if (refusal->code != DOS_INVALID_PARAMETER && meaning != nullptr) {
        write_text(" (");
        write_text(meaning);
        write_text(")");
    }
    write_text("\r\n");
    ExitProcess(refusal->code);
}

extern "C" [[noreturn]] void win32_start() {
    const TailRefusal* refusal =
        windows_build_tail(&command_line, GetCommandLineA(), short_name_of);
    if (refusal != nullptr) {
        refuse(refusal);
    }
    harness_start();
}
