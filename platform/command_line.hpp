// The DOS command tail made from a host's command line, for the POSIX and Win32 front-ends,
// and the Microsoft C runtime's splitting of a Windows command line into arguments. Plain
// procedures over bytes, free of host headers, so that they are tested on any host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.hpp"

// The length of the NUL-terminated `text` (the Win32 start-up has no C library).
size_t command_text_length(const char* text);

// The tail as dos_command_tail hands it over: a length byte, the characters, a CR.
struct CommandTail {
    uint8_t bytes[1 + COMMAND_TAIL_CAPACITY + 1];
};

// Why a command line cannot be passed on: what stands in the way, the argument concerned (or
// 0), and the return code that says so.
struct TailRefusal {
    const char* what;
    const char* name;
    uint16_t code;
};

// Empties `tail`.
void tail_clear(CommandTail* tail);

// Appends `size` bytes and moves the closing CR after them. Returns false, and leaves the tail
// as it was, when they would not fit in its 127 characters.
bool tail_append(CommandTail* tail, const char* bytes, size_t size);

// The tail of a program started with an argument vector: each argument preceded by one blank.
// An argument that holds a blank (it would split into words, and the job could open another
// file), an empty one (the next word would take its place) and a tail over 127 characters (a
// name cut short) are refused with 57h. Returns 0, or the refusal.
const TailRefusal* tail_from_arguments(CommandTail* tail, int count, const char* const* arguments);

// Where the arguments of a Windows command line begin: after the program's name, which runs
// to the first blank or tab outside double quotes.
const char* windows_skip_program_name(const char* line);

// Splits the next argument off `*line` by the Microsoft C runtime's rules. Blanks and tabs
// outside double quotes separate arguments. A double quote begins or ends a quoted run, in
// which blanks and tabs belong to the argument and two double quotes stand for one literal
// one; a run that is not closed ends with the line. 2n backslashes before a double quote give
// n backslashes, 2n+1 give n and a literal double quote; other backslashes are literal.
// The text goes to `text`, NUL-terminated, as far as its `capacity` (at least 1) allows, and
// `*size` is its whole length. Returns false, with `*line` at the end, when only blanks and
// tabs are left.
bool windows_next_argument(const char** line, char* text, size_t capacity, size_t* size);

// The longest command line Windows passes, and its NUL.
constexpr size_t WINDOWS_LINE_CAPACITY = 32768;
// Each word of the tail takes a character and a blank.
constexpr int MAX_SUBSTITUTIONS = (COMMAND_TAIL_CAPACITY + 1) / 2;

// A word of the tail that stands for a long name: the tail's characters `at` to `at + size`.
struct Substitution {
    uint8_t at;
    uint8_t size;
    const char* long_name;
};

struct WindowsCommandLine {
    CommandTail tail;
    int substitution_count;
    Substitution substitutions[MAX_SUBSTITUTIONS];
    char long_names[WINDOWS_LINE_CAPACITY];
    char argument[WINDOWS_LINE_CAPACITY];
    TailRefusal refusal;
};

// Finds the short name of `name` and writes it, NUL-terminated, to `short_name`. Returns its
// length (which may exceed `capacity`, and then nothing usable was written), or 0 with the
// DOS code of the failure in `*code`.
typedef size_t (*ShortNameLookup)(const char* name, char* short_name, size_t capacity,
                                  uint16_t* code);

// Builds the tail from the raw Windows command line `line` as DOS would hand it over: blanks,
// tabs and words without double quotes byte for byte; a word with double quotes as its text by
// the runtime's rules or, when that text holds a blank, as its short name, which has none,
// recorded with the long name it stands for. Refused: an empty quoted argument, a name with
// blanks whose short name is missing or has blanks too, a tail over 127 characters, and a
// short name that another word of the tail spells too (an open could not tell which was
// meant). Returns 0, or the refusal, whose name points into `command_line`.
const TailRefusal* windows_build_tail(WindowsCommandLine* command_line, const char* line,
                                      ShortNameLookup lookup);

// The long name that the tail's word `word` stands for, or `word` itself.
const char* windows_long_name(const WindowsCommandLine* command_line, const char* word);
