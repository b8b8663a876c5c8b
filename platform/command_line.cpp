/*
 * Turns an argument vector or a raw Windows command line into a DOS command tail, and refuses what
 * the tail could not carry unchanged in meaning. Both builders empty the tail first and then grow
 * it through tail_append. The Windows one also records which words are short names, and checks the
 * finished tail for ambiguous ones; windows_long_name later maps a word back through those
 * records. The records point into the WindowsCommandLine itself, so it must stay in place while
 * they are used, and a new build overwrites them.
 */
#include "platform/command_line.hpp"

#include "platform/dos_errors.hpp"

// Static storage keeps these valid after the return; refusals that name an argument are built by
// refuse instead.
static const TailRefusal TOO_LONG = {"the command line is longer than 127 bytes", nullptr,
                                     DOS_INVALID_PARAMETER};
static const TailRefusal EMPTY_ARGUMENT = {
    "an argument is empty, which the command line cannot carry", nullptr, DOS_INVALID_PARAMETER};
static const TailRefusal BLANK_IN_ARGUMENT = {
    "an argument holds a blank, which the command line cannot carry", nullptr,
    DOS_INVALID_PARAMETER};
static const TailRefusal EMPTY_QUOTED = {"an empty quoted argument cannot be passed on", nullptr,
                                         DOS_INVALID_PARAMETER};

void tail_clear(CommandTail* tail) {
    tail->bytes[0] = 0;
    tail->bytes[1] = '\r';
}

bool tail_append(CommandTail* tail, const char* bytes, size_t size) {
    size_t length = tail->bytes[0];
    // The length never exceeds the capacity, so the subtraction cannot wrap, as length + size
    // could. With 120 of 127 used, 7 more bytes fit and 8 are turned down before anything is
    // written.
    if (size > COMMAND_TAIL_CAPACITY - length) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        tail->bytes[1 + length + i] = static_cast<uint8_t>(bytes[i]);
    }
    length += size;
    tail->bytes[0] = static_cast<uint8_t>(length);
    tail->bytes[1 + length] = '\r';
    return true;
}

size_t command_text_length(const char* text) {
    size_t size = 0;
    while (text[size] != '\0') {
        ++size;
    }
    return size;
}

// Bounded by `size` because a word inside the raw command line has no NUL at its end.
static bool holds(const char* text, size_t size, char c) {
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == c) {
            return true;
        }
    }
    return false;
}

const TailRefusal* tail_from_arguments(CommandTail* tail, int count, const char* const* arguments) {
    tail_clear(tail);
    for (int i = 0; i < count; ++i) {
        size_t size = command_text_length(arguments[i]);
        if (size == 0) {
            return &EMPTY_ARGUMENT;
        }
        if (holds(arguments[i], size, ' ')) {
            return &BLANK_IN_ARGUMENT;
        }
        // Arguments a and bc give " a bc", length 5. A refusal leaves the words appended so far,
        // so the tail counts only when 0 is returned.
        if (!tail_append(tail, " ", 1) || !tail_append(tail, arguments[i], size)) {
            return &TOO_LONG;
        }
    }
    return nullptr;
}

static bool is_separator(char c) { return c == ' ' || c == '\t'; }

const char* windows_skip_program_name(const char* line) {
    bool quoted = false;
    // Backslashes have no special meaning here, unlike in windows_next_argument: a quote after one
    // still toggles.
    while (*line != '\0' && (quoted || !is_separator(*line))) {
        if (*line == '"') {
            quoted = !quoted;
        }
        ++line;
    }
    return line;
}

// The argument's bytes beyond `capacity` are counted, not written.
struct ArgumentText {
    char* text;
    size_t capacity;
    size_t size;
};

static void put(ArgumentText* argument, char c, size_t times) {
    for (size_t i = 0; i < times; ++i) {
        // The last byte stays free for the NUL, while the size goes on counting so that the caller
        // can detect a cut.
        if (argument->size + 1 < argument->capacity) {
            argument->text[argument->size] = c;
        }
        ++argument->size;
    }
}

bool windows_next_argument(const char** line, char* text, size_t capacity, size_t* size) {
    const char* p = *line;
    while (is_separator(*p)) {
        ++p;
    }
    *line = p;
    text[0] = '\0';
    *size = 0;
    if (*p == '\0') {
        return false;
    }
    ArgumentText argument = {text, capacity, 0};
    bool quoted = false;
    for (;;) {
        // Backslashes are counted first, since their meaning depends on whether a double quote
        // follows.
        size_t backslashes = 0;
        while (*p == '\\') {
            ++backslashes;
            ++p;
        }
        if (*p == '"') {
            put(&argument, '\\', backslashes / 2);
            // Three backslashes and a quote give one backslash and a literal quote; the quoted
            // state does not change.
            if (backslashes % 2 == 1) {
                put(&argument, '"', 1);
                ++p;
            } else if (quoted && p[1] == '"') {
                // The run stays open: "a""b" gives a"b as one argument.
                put(&argument, '"', 1);
                p += 2;
            } else {
                quoted = !quoted;
                ++p;
            }
            continue;
        }
        put(&argument, '\\', backslashes);
        // The NUL ends the argument even inside quotes; a blank there is stored like any other
        // character.
        if (*p == '\0' || (!quoted && is_separator(*p))) {
            break;
        }
        put(&argument, *p, 1);
        ++p;
    }
    // With capacity 4, abcdef is stored as abc and its size is still 6.
    text[argument.size < capacity ? argument.size : capacity - 1] = '\0';
    *size = argument.size;
    *line = p;
    return true;
}

static char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the tail's characters from `at` on, `size` of them, spell `name` of `name_size`
// bytes, in any case of the ASCII letters, as Windows names are.
static bool spells(const CommandTail* tail, size_t at, size_t size, const char* name,
                   size_t name_size) {
    if (size != name_size) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        if (folded(static_cast<char>(tail->bytes[1 + at + i])) != folded(name[i])) {
            return false;
        }
    }
    return true;
}

static bool same_name(const char* a, const char* b) {
    while (*a != '\0' && folded(*a) == folded(*b)) {
        ++a;
        ++b;
    }
    // The loop stops at the first difference or at the end of `a`; the two are equal here only if
    // both names ended together.
    return folded(*a) == folded(*b);
}

static const TailRefusal* refuse(WindowsCommandLine* command_line, const char* what,
                                 const char* name, uint16_t code) {
    // Only the pointer to the name is kept, so its text must stay unchanged for as long as the
    // refusal is read.
    command_line->refusal = {what, name, code};
    return &command_line->refusal;
}

// The open is given a word of the tail and must know which name it stands for: no word may
// spell a short name that stands for another name.
static const TailRefusal* check_words(WindowsCommandLine* command_line) {
    const CommandTail* tail = &command_line->tail;
    size_t length = tail->bytes[0];
    size_t at = 0;
    while (at < length) {
        if (tail->bytes[1 + at] == ' ') {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < length && tail->bytes[1 + end] != ' ') {
            ++end;
        }
        // Stays null for a word that was typed as it stands and not put in for a long name.
        const char* meant = nullptr;
        for (int i = 0; i < command_line->substitution_count; ++i) {
            const Substitution& s = command_line->substitutions[i];
            if (s.at == at && s.size == end - at) {
                meant = s.long_name;
            }
        }
        for (int i = 0; i < command_line->substitution_count; ++i) {
            const Substitution& s = command_line->substitutions[i];
            const char* short_name = reinterpret_cast<const char*>(tail->bytes + 1 + s.at);
            // If "My File.txt" became MYFILE~1.TXT, a typed myfile~1.txt is refused, as it has no
            // recorded meaning. The same long name given twice passes.
            if (spells(tail, at, end - at, short_name, s.size) &&
                (meant == nullptr || !same_name(meant, s.long_name))) {
                // The argument buffer is free by now: the long names have their own copies in
                // long_names.
                char* word = command_line->argument;
                for (size_t j = 0; j < end - at; ++j) {
                    word[j] = static_cast<char>(tail->bytes[1 + at + j]);
                }
                word[end - at] = '\0';
                return refuse(command_line,
                              "stands for two different names, which the command line cannot "
                              "tell apart",
                              word, DOS_INVALID_PARAMETER);
            }
        }
        at = end;
    }
    return nullptr;
}

const TailRefusal* windows_build_tail(WindowsCommandLine* command_line, const char* line,
                                      ShortNameLookup lookup) {
    CommandTail* tail = &command_line->tail;
    char* argument = command_line->argument;
    tail_clear(tail);
    command_line->substitution_count = 0;
    size_t names_used = 0;
    const char* p = windows_skip_program_name(line);
    for (;;) {
        while (is_separator(*p)) {
            if (!tail_append(tail, p, 1)) {
                return &TOO_LONG;
            }
            ++p;
        }
        const char* start = p;
        size_t size = 0;
        if (!windows_next_argument(&p, argument, sizeof command_line->argument, &size)) {
            break;
        }
        size_t raw_size = static_cast<size_t>(p - start);
        // Without a double quote the raw bytes already are the argument's text, because
        // backslashes change only before a quote.
        if (!holds(start, raw_size, '"')) {
            if (!tail_append(tail, start, raw_size)) {
                return &TOO_LONG;
            }
            continue;
        }
        // The text was cut to fit the buffer; looking it up could find a different file.
        if (size >= sizeof command_line->argument) {
            return &TOO_LONG;
        }
        if (size == 0) {
            return &EMPTY_QUOTED;
        }
        if (!holds(argument, size, ' ')) {
            if (!tail_append(tail, argument, size)) {
                return &TOO_LONG;
            }
            continue;
        }
        char short_name[COMMAND_TAIL_CAPACITY + 1];
        // Preset so that a lookup that fails without giving a code still reports a failure.
        uint16_t code = DOS_GENERAL_FAILURE;
        size_t short_size = lookup(argument, short_name, sizeof short_name, &code);
        if (short_size == 0) {
            return refuse(command_line, "has no short name", argument, code);
        }
        // Must come before the blank test: at such a length the lookup wrote nothing usable into
        // short_name.
        if (short_size >= sizeof short_name) {
            return &TOO_LONG;
        }
        if (holds(short_name, short_size, ' ')) {
            return refuse(command_line, "has no short name without blanks", argument,
                          DOS_INVALID_PARAMETER);
        }
        // Taken before the append, this is where the short name will start: 1 after a single
        // leading blank.
        size_t at = tail->bytes[0];
        // The append comes last, so the tail grows only when there is also room for the record and
        // for the long name with its NUL.
        if (command_line->substitution_count == MAX_SUBSTITUTIONS ||
            size >= sizeof command_line->long_names - names_used ||
            !tail_append(tail, short_name, short_size)) {
            return &TOO_LONG;
        }
        char* long_name = command_line->long_names + names_used;
        // The copy, NUL included, is needed because the next argument overwrites the buffer.
        for (size_t i = 0; i <= size; ++i) {
            long_name[i] = argument[i];
        }
        names_used += size + 1;
        command_line->substitutions[command_line->substitution_count++] = {
            static_cast<uint8_t>(at), static_cast<uint8_t>(short_size), long_name};
    }
    // Only the complete tail can be checked, since a later word may spell an earlier short name.
    return check_words(command_line);
}

const char* windows_long_name(const WindowsCommandLine* command_line, const char* word) {
    size_t size = command_text_length(word);
    for (int i = 0; i < command_line->substitution_count; ++i) {
        const Substitution& s = command_line->substitutions[i];
        // The first match is enough: check_words has refused any short name that stands for two
        // names. Case is ignored, so an upper-cased word is still found.
        if (spells(&command_line->tail, s.at, s.size, word, size)) {
            return s.long_name;
        }
    }
    return word;
}
