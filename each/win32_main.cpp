// eoftrim-each on Windows: the wide command line, the options, the names (wildcards expanded
// here, as cmd.exe leaves them to the program; the walk of a folder; a NUL-separated list),
// the report and the summary around the per-file routine. No C runtime: KERNEL32 alone.
#include <windows.h>

#include "each/command.hpp"
#include "each/identities.hpp"
#include "each/treat.hpp"
#include "lib/file.hpp"
#include "platform/command_line.hpp"
#include "platform/dos_errors.hpp"
#include "platform/win32/win32.hpp"
#include "version.hpp"

// The names are opened as given: there is no command tail, so no short name stands in.
const char* win32_long_name(const char* word) { return word; }

static HANDLE heap;

// HeapReAlloc takes no null block, so the first call allocates. On failure the old block stays
// valid and still belongs to the caller, so the result must be checked before it replaces the old
// pointer.
static void* grow(void* block, size_t size) {
    return block == nullptr ? HeapAlloc(heap, 0, size) : HeapReAlloc(heap, 0, block, size);
}

static size_t length_of(const char* text) {
    size_t size = 0;
    while (text[size] != '\0') {
        ++size;
    }
    return size;
}

static size_t wide_length(const wchar_t* text) {
    size_t size = 0;
    while (text[size] != 0) {
        ++size;
    }
    return size;
}

static void copy_bytes(char* to, const char* from, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        to[i] = from[i];
    }
}

// ---- Output ------------------------------------------------------------------------------

// A console is written in UTF-16, so that names beyond its code page show right; anything
// else gets the UTF-8 bytes.
struct Output {
    HANDLE handle;
    bool console;
    bool buffered; // a disk file: lines wait here; otherwise each goes out at once
    // Stays set after the first failed write: flush then drops whatever follows, and for `out`
    // stopping() ends the run.
    bool failed;
    size_t used;
    char bytes[64 * 1024];
};

static Output out;
static Output err;
// As many units as Output holds bytes: UTF-8 never turns into more UTF-16 units than it had bytes,
// so one whole flush fits.
static wchar_t console_text[64 * 1024];

// GetConsoleMode succeeds only on a console handle, which tells a console from the rest. A pipe is
// neither console nor disk file, so its lines go out one by one and a reader sees them as they
// come.
static void open_output(Output* output, DWORD which) {
    output->handle = GetStdHandle(which);
    DWORD mode = 0;
    output->console = GetConsoleMode(output->handle, &mode) != 0;
    output->buffered = !output->console && GetFileType(output->handle) == FILE_TYPE_DISK;
}

// WriteConsoleW may take fewer units than offered, so the rest is offered again. A write of
// nothing counts as a failure, or the loop would never end; so does a conversion that yields
// nothing from some bytes.
static bool write_console(HANDLE handle, const char* data, size_t size) {
    int units = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), console_text,
                                    static_cast<int>(sizeof console_text / sizeof(wchar_t)));
    const wchar_t* p = console_text;
    DWORD left = static_cast<DWORD>(units);
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, p, left, &written, nullptr) || written == 0) {
            return false;
        }
        p += written;
        left -= written;
    }
    return units > 0 || size == 0;
}

static bool write_file(HANDLE handle, const char* data, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// `used` goes back to 0 even when the write failed or was skipped, so put finds room again and
// cannot hang on a broken output.
static void flush(Output* output) {
    if (output->used > 0 && !output->failed) {
        output->failed = output->console
                             ? !write_console(output->handle, output->bytes, output->used)
                             : !write_file(output->handle, output->bytes, output->used);
    }
    output->used = 0;
}

// The console's conversion takes whole characters: a part flushed early ends at one.
static void put(Output* output, const char* data, size_t size) {
    while (size > 0) {
        size_t room = sizeof output->bytes - output->used;
        // With more than 4 bytes of room, `room - 4` is at least 1, so each round takes at least
        // one byte and the loop ends.
        if (room <= 4) {
            flush(output);
            room = sizeof output->bytes;
        }
        size_t most = size < room - 4 ? size : room - 4;
        size_t part = most;
        while (part < size && part > 0 && (static_cast<uint8_t>(data[part]) & 0xC0) == 0x80) {
            --part;
        }
        if (part == 0) {
            part = most;
        }
        copy_bytes(output->bytes + output->used, data, part);
        output->used += part;
        data += part;
        size -= part;
    }
}

static void put_text(Output* output, const char* text) { put(output, text, length_of(text)); }

static void put_err(const char* text) { put_text(&err, text); }

static const char HEX[] = "0123456789ABCDEF";

// The name as one line can carry it: a control byte, or a byte of no valid UTF-8 sequence
// (from an unpaired surrogate), as \xNN. No Windows name holds a backslash, so it stands as
// the separator it is.
static void put_name(Output* output, const char* name) {
    // An escape uses up a single byte and the next one is judged afresh: ESC (0x1B) is written as
    // \x1B, its digits taken from the two halves 1 and B.
    for (const char* p = name; *p != '\0';) {
        unsigned char c = static_cast<unsigned char>(*p);
        size_t size = win32_utf8_sequence(p);
        if (size == 0 || c < 0x20 || c == 0x7F) {
            char escaped[] = {'\\', 'x', HEX[c >> 4], HEX[c & 0x0F]};
            put(output, escaped, sizeof escaped);
            ++p;
        } else {
            put(output, p, size);
            p += size;
        }
    }
}

static void put_line(const char* name, const char* text) {
    put_name(&out, name);
    put(&out, ": ", 2);
    put_text(&out, text);
    put(&out, "\r\n", 2);
    if (!out.buffered) {
        flush(&out);
    }
}

// ---- Files already treated ---------------------------------------------------------------

static void* allocate_zeroed(size_t size) { return HeapAlloc(heap, HEAP_ZERO_MEMORY, size); }
static void release(void* block) { HeapFree(heap, 0, block); }
static IdentitySet identities = {allocate_zeroed, release, nullptr, nullptr, 0, 0, false};
static bool out_of_memory = false;

// ---- Treating ------------------------------------------------------------------------------

static EachCommand command;
static EachCounts counts = {};
static uint32_t names_given = 0;
static uint32_t names_reached = 0;
static volatile LONG interrupted = 0;

// Asked before each name and each folder entry, never within a file: treat_file returns before the
// run stops.
static bool stopping() { return interrupted != 0 || out.failed || out_of_memory; }

static void treat_file(const char* name) {
    EachResult result;
    each_treat(name, &command.options, identity_set_seen, &identities, &result);
    // Taken as seen for want of memory, the file was left alone; it was no repeat.
    if (identities.out_of_memory && result.outcome == EACH_REPEAT) {
        result = {EACH_FAILED, "Cannot identify file", 0, DOS_INSUFFICIENT_MEMORY};
        out_of_memory = true;
    }
    each_tally(&counts, &result);
    if (each_shown(&result, command.quiet)) {
        char text[EACH_LINE_SIZE];
        each_format(&result, command.options.all, text);
        put_line(name, text);
    }
}

static void fail_name(const char* name, const char* message, uint16_t code) {
    EachResult result = {EACH_FAILED, message, 0, code};
    each_tally(&counts, &result);
    char text[EACH_LINE_SIZE];
    each_format(&result, false, text);
    put_line(name, text);
}

static bool is_wildcard(wchar_t c) { return c == L'*' || c == L'?'; }

static bool same_unit(wchar_t a, wchar_t b) {
    return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

// `*` any run of characters, `?` any one, the rest in any case, over the whole name.
static bool matches(const wchar_t* pattern, const wchar_t* name) {
    // `star` is the pattern just after the last `*`; `resume` is the place in the name up to which
    // that `*` has swallowed characters.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name != 0) {
        if (*pattern == L'*') {
            star = ++pattern;
            resume = name;
        } else if (*pattern != 0 && (*pattern == L'?' || same_unit(*pattern, *name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            // The last `*` swallows one more character and the rest is tried again. For `*.txt` on
            // `a.b.txt` the first dot fits but `b` is no `t`; `resume` moves on to the second dot,
            // where the rest fits.
            pattern = star;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') {
        ++pattern;
    }
    return *pattern == 0;
}

// Case-insensitively, ties by code unit.
static int compare_names(const wchar_t* a, const wchar_t* b) {
    int a_size = static_cast<int>(wide_length(a));
    int b_size = static_cast<int>(wide_length(b));
    int order = CompareStringOrdinal(a, a_size, b, b_size, TRUE);
    if (order == CSTR_EQUAL) {
        order = CompareStringOrdinal(a, a_size, b, b_size, FALSE);
    }
    // CSTR_LESS_THAN, CSTR_EQUAL and CSTR_GREATER_THAN are 1, 2 and 3, so this gives -1, 0 or 1.
    return order - CSTR_EQUAL;
}

struct Entry {
    // A pointer would dangle once grow moves the text to a bigger block.
    size_t name; // offset of the NUL-terminated name in the listing's text
    bool folder;
};

// Two growing arrays: `count` of `capacity` entries, and `used` of `room` UTF-16 units that hold
// their names end to end. A Listing of zeros is a valid empty one.
struct Listing {
    Entry* entries;
    size_t count;
    size_t capacity;
    wchar_t* text;
    size_t used;
    size_t room;
};

static void free_listing(Listing* listing) {
    if (listing->entries != nullptr) {
        HeapFree(heap, 0, listing->entries);
    }
    if (listing->text != nullptr) {
        HeapFree(heap, 0, listing->text);
    }
}

// False means out of memory; the listing then still holds what it held before and must still be
// freed, because each size is updated only once its block has grown.
static bool add_entry(Listing* listing, const wchar_t* name, bool folder) {
    size_t size = wide_length(name) + 1;
    if (listing->count == listing->capacity) {
        size_t capacity = listing->capacity == 0 ? 64 : listing->capacity * 2;
        void* entries = grow(listing->entries, capacity * sizeof(Entry));
        if (entries == nullptr) {
            return false;
        }
        listing->entries = static_cast<Entry*>(entries);
        listing->capacity = capacity;
    }
    if (listing->room - listing->used < size) {
        size_t room = listing->room == 0 ? 4096 : listing->room * 2;
        // Doubles until the name and its NUL fit: with 4090 of 4096 units used, a name of 10 needs
        // 11, so the room becomes 8192.
        while (room - listing->used < size) {
            room *= 2;
        }
        void* text = grow(listing->text, room * sizeof(wchar_t));
        if (text == nullptr) {
            return false;
        }
        listing->text = static_cast<wchar_t*>(text);
        listing->room = room;
    }
    for (size_t i = 0; i < size; ++i) {
        listing->text[listing->used + i] = name[i];
    }
    listing->entries[listing->count++] = {listing->used, folder};
    listing->used += size;
    return true;
}

static int compare_entries(const Listing* listing, size_t a, size_t b) {
    return compare_names(listing->text + listing->entries[a].name,
                         listing->text + listing->entries[b].name);
}

// Restores the heap, largest entry on top, from `at` down within the first `count` entries,
// provided both subtrees are heaps already. The children of 1 are 3 and 4; the larger child moves
// up until neither is larger.
static void sift_down(Listing* listing, size_t at, size_t count) {
    Entry* entries = listing->entries;
    for (;;) {
        size_t child = 2 * at + 1;
        if (child >= count) {
            return;
        }
        if (child + 1 < count && compare_entries(listing, child, child + 1) < 0) {
            ++child;
        }
        if (compare_entries(listing, at, child) >= 0) {
            return;
        }
        Entry swap = entries[at];
        entries[at] = entries[child];
        entries[child] = swap;
        at = child;
    }
}

// Heapsort works in place, so sorting needs no memory that could run out. Entries from count / 2
// on have no children, so building the heap starts just before them.
static void sort_listing(Listing* listing) {
    size_t count = listing->count;
    for (size_t at = count / 2; at > 0; --at) {
        sift_down(listing, at - 1, count);
    }
    for (size_t end = count; end > 1; --end) {
        Entry swap = listing->entries[0];
        listing->entries[0] = listing->entries[end - 1];
        listing->entries[end - 1] = swap;
        sift_down(listing, 0, end - 1);
    }
}

// Reads the folder `prefix` names (empty for the current one) whole: its files and folders,
// without `.`, `..` and reparse points, sorted. Returns 0, or the GetLastError code.
static DWORD list_folder(const char* prefix, Listing* listing) {
    // Static, so the recursion through walk does not put 96 KB on the stack at each level. Its
    // content is not needed past the FindFirstFileExW call, before any deeper folder is read.
    static char pattern[3 * 32768];
    size_t size = length_of(prefix);
    if (size + 2 > sizeof pattern) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    copy_bytes(pattern, prefix, size);
    copy_bytes(pattern + size, "*", 2);
    uint32_t error = 0;
    const wchar_t* path = win32_wide_path(pattern, &error);
    if (path == nullptr) {
        return error;
    }
    WIN32_FIND_DATAW found;
    HANDLE search =
        FindFirstFileExW(path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        // An ordinary folder lists at least `.` and `..`, but the root of an empty drive has
        // neither: nothing found is an empty listing, not an error.
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    DWORD result = 0;
    do {
        const wchar_t* name = found.cFileName;
        bool dots = name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
        // Leaving out reparse points keeps the walk from following a junction or symbolic link,
        // which could lead back to a folder above. `continue` still runs FindNextFileW in the
        // loop's condition.
        if (dots || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;
        }
        if (!add_entry(listing, name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
            result = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
    } while (FindNextFileW(search, &found));
    // A zero result means FindNextFileW ended the loop, and its error code still stands; it must
    // be read before FindClose can replace it. Any code but ERROR_NO_MORE_FILES means the listing
    // is incomplete.
    if (result == 0 && GetLastError() != ERROR_NO_MORE_FILES) {
        result = GetLastError();
    }
    FindClose(search);
    sort_listing(listing);
    return result;
}

// `prefix` and `name` (UTF-16), and a backslash after a folder; null out of memory.
static char* join(const char* prefix, const wchar_t* name, bool folder) {
    // cFileName holds at most 260 units, each at most 3 bytes in UTF-8. The text is copied out
    // before the return, so the next level can use the same buffer.
    static char utf8[3 * 260 + 1];
    win32_utf8_from_utf16(reinterpret_cast<const uint16_t*>(name), utf8, sizeof utf8);
    size_t prefix_size = length_of(prefix);
    size_t name_size = length_of(utf8);
    char* path = static_cast<char*>(HeapAlloc(heap, 0, prefix_size + name_size + 2));
    if (path != nullptr) {
        copy_bytes(path, prefix, prefix_size);
        copy_bytes(path + prefix_size, utf8, name_size);
        // The backslash is written either way: for a file the NUL then lands on top of it, for a
        // folder behind it.
        path[prefix_size + name_size] = '\\';
        path[prefix_size + name_size + (folder ? 1 : 0)] = '\0';
    }
    return path;
}

// Shown without its closing backslash, as it was named.
static void fail_folder(const char* prefix, DWORD error) {
    static char folder[3 * 32768 + 2];
    size_t size = length_of(prefix);
    if (size >= sizeof folder) {
        return fail_name(prefix, "Cannot read directory", win32_dos_error(error));
    }
    copy_bytes(folder, prefix, size + 1);
    // `src\` is shown as `src`, but `C:\` and a lone `\` keep theirs, as without it they would
    // name something else.
    if (size > 1 && folder[size - 1] == '\\' && folder[size - 2] != ':') {
        folder[size - 1] = '\0';
    }
    fail_name(size > 0 ? folder : ".", "Cannot read directory", win32_dos_error(error));
}

// Why the folder of a pattern named on the command line could not be read.
static DWORD pattern_error = 0;

// The files of the folder `prefix` that `pattern` matches (all of them without one), and with
// `deep` those of every folder below, depth first, each folder's entries in order, files and
// folders together. Returns how many matched.
static uint32_t walk(const char* prefix, const wchar_t* pattern, bool deep, bool top) {
    // The listing is complete, and the search closed, before the first file is treated, so changes
    // made to the files cannot disturb the enumeration.
    Listing listing = {};
    DWORD error = list_folder(prefix, &listing);
    if (error != 0) {
        free_listing(&listing);
        // Lack of memory is no folder's fault and stops the run. An unreadable top folder of a
        // pattern is left to treat_name, which shows the name as it was given; any other is
        // reported here and the walk goes on with its neighbours.
        if (error == ERROR_NOT_ENOUGH_MEMORY) {
            out_of_memory = true;
        } else if (top && pattern != nullptr) {
            pattern_error = error;
        } else {
            fail_folder(prefix, error);
        }
        return 0;
    }
    uint32_t matched = 0;
    for (size_t i = 0; i < listing.count && !stopping(); ++i) {
        const Entry& entry = listing.entries[i];
        const wchar_t* name = listing.text + entry.name;
        // Folders are not matched against the pattern: with -r, `*.txt` is looked for in all of
        // those listed.
        if (entry.folder ? !deep : pattern != nullptr && !matches(pattern, name)) {
            continue;
        }
        char* path = join(prefix, name, entry.folder);
        if (path == nullptr) {
            out_of_memory = true;
            break;
        }
        if (entry.folder) {
            matched += walk(path, pattern, deep, false);
        } else {
            ++matched;
            treat_file(path);
        }
        HeapFree(heap, 0, path);
    }
    free_listing(&listing);
    return matched;
}

// The colon makes `C:*.txt` split into `C:` and `*.txt`. The bytes of a UTF-8 character beyond
// ASCII are 0x80 or more, so none is taken for a separator.
static bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// A name whose last part holds `*` or `?` is a pattern; with -r a folder is walked whole.
static void treat_name(const char* name) {
    size_t size = length_of(name);
    size_t last = size;
    // Stops just behind the last separator: `src\*.txt` gives 4, so the prefix is `src\` and the
    // pattern `*.txt`; `*.txt` alone gives 0 and an empty prefix.
    while (last > 0 && !is_separator(name[last - 1])) {
        --last;
    }
    bool wild = false;
    for (size_t i = last; i < size; ++i) {
        wild = wild || is_wildcard(static_cast<wchar_t>(name[i]));
    }
    if (wild) {
        static char prefix[3 * 32768];
        static uint16_t pattern[32768];
        // Longer than any path Windows takes: a name from a list may be.
        if (last >= sizeof prefix || !win32_utf16_from_utf8(name + last, pattern, 32768)) {
            return fail_name(name, "File not found", DOS_PATH_NOT_FOUND);
        }
        copy_bytes(prefix, name, last);
        prefix[last] = '\0';
        pattern_error = 0;
        uint32_t matched =
            walk(prefix, reinterpret_cast<const wchar_t*>(pattern), command.recursive, true);
        // Either the folder itself could not be read or nothing matched. A run cut short by
        // stopping() may not have got as far as a match, so that is not reported.
        if (pattern_error != 0) {
            fail_name(name, "File not found", win32_dos_error(pattern_error));
        } else if (matched == 0 && !stopping()) {
            fail_name(name, "File not found", DOS_FILE_NOT_FOUND);
        }
        return;
    }
    uint32_t error = 0;
    const wchar_t* path = command.recursive ? win32_wide_path(name, &error) : nullptr;
    DWORD attributes = path != nullptr ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        static char prefix[3 * 32768 + 2];
        copy_bytes(prefix, name, size);
        size_t end = size;
        // `docs` becomes `docs\`, because list_folder appends its `*` directly; `C:` stays as it
        // is and means the drive's current folder.
        if (end > 0 && !is_separator(prefix[end - 1])) {
            prefix[end++] = '\\';
        }
        prefix[end] = '\0';
        walk(prefix, nullptr, true, true);
        return;
    }
    treat_file(name);
}

// ---- The command line and the list of names ----------------------------------------------

static char line_text[3 * 32768 + 1];
// The arguments lie here end to end, each with its NUL. `arguments` points into this text, so it
// has to last for the run.
static char argument_text[3 * 32768 + 32768];
static const char* arguments[32768];

static int split_command_line() {
    win32_utf8_from_utf16(reinterpret_cast<const uint16_t*>(GetCommandLineW()), line_text,
                          sizeof line_text);
    const char* p = windows_skip_program_name(line_text);
    int count = 0;
    arguments[count++] = "eoftrim-each";
    size_t used = 0;
    size_t size = 0;
    while (count < 32768 &&
           windows_next_argument(&p, argument_text + used, sizeof argument_text - used, &size)) {
        arguments[count++] = argument_text + used;
        used += size + 1;
        if (used >= sizeof argument_text) {
            break;
        }
    }
    return count;
}

// The list whole, NUL-terminated; null when it cannot be read, with the code in `*error`.
static char* read_list(const char* from, size_t* size, DWORD* error) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Only a lone `-` means standard input; that handle is not opened here, so it is not closed
    // here either.
    bool own = from[0] != '-' || from[1] != '\0';
    if (own) {
        uint32_t name_error = 0;
        const wchar_t* path = win32_wide_path(from, &name_error);
        input = path == nullptr
                    ? INVALID_HANDLE_VALUE
                    : CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (input == INVALID_HANDLE_VALUE) {
            *error = path == nullptr ? name_error : GetLastError();
            return nullptr;
        }
    }
    char* text = nullptr;
    size_t room = 0;
    *size = 0;
    *error = 0;
    for (;;) {
        // Each read gets at least 4096 bytes of space, and the 1 keeps a byte for the final NUL.
        // At 61440 of 65536 bytes, the 4096 left are fewer than 4097, so the block doubles.
        if (room - *size < 4096 + 1) {
            room = room == 0 ? 65536 : room * 2;
            void* bigger = grow(text, room);
            if (bigger == nullptr) {
                *error = ERROR_NOT_ENOUGH_MEMORY;
                break;
            }
            text = static_cast<char*>(bigger);
        }
        DWORD got = 0;
        if (!ReadFile(input, text + *size, static_cast<DWORD>(room - *size - 1), &got, nullptr)) {
            DWORD code = GetLastError();
            *error = code == ERROR_BROKEN_PIPE ? 0 : code; // a pipe's end
            break;
        }
        if (got == 0) {
            break;
        }
        *size += got;
    }
    if (own) {
        CloseHandle(input);
    }
    if (*error != 0) {
        return nullptr;
    }
    text[*size] = '\0';
    return text;
}

// ---- The run -------------------------------------------------------------------------------

static BOOL WINAPI note_interrupt(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupted = 1;
        return TRUE;
    }
    return FALSE;
}

[[noreturn]] static void finish(int status) {
    flush(&out);
    flush(&err);
    ExitProcess(static_cast<UINT>(status));
}

static int usage_error(const char* problem, const char* what) {
    each_put_usage_error(problem, what, put_err);
    put_err("\r\n");
    return 2;
}

static void put_err_count(uint32_t n, const char* after) {
    char digits[16];
    digits[each_put_decimal(digits, 0, n)] = '\0';
    put_err(digits);
    put_err(after);
}

static void put_summary() {
    put_err("eoftrim-each: ");
    // Interrupted during the third of five names, it prints `stopped by Ctrl-C after 3 of 5 names;
    // `, as a name counts as reached before it is treated.
    if (interrupted != 0 || out.failed) {
        put_err(interrupted != 0 ? "stopped by Ctrl-C"
                                 : "cannot write to standard output, stopped");
        put_err(" after ");
        put_err_count(names_reached, " of ");
        put_err_count(names_given, " names; ");
    }
    char line[EACH_SUMMARY_SIZE];
    each_summary(&counts, command.options.check, line);
    put_err(line);
    put_err("\r\n");
}

static int run() {
    int count = split_command_line();
    if (count > 1 && arguments[1][0] == '/' && arguments[1][1] == '?' && arguments[1][2] == '\0') {
        put_text(&out, EACH_HELP);
        flush(&out);
        return out.failed ? 1 : 0;
    }
    if (!each_parse_command(count, arguments, &command)) {
        return usage_error(command.problem, command.what);
    }
    if (command.jobs_given && !command.help && !command.version) {
        return usage_error("not available on Windows", "--jobs");
    }
    if (command.help || command.version) {
        put_text(&out, command.help ? EACH_HELP : "eoftrim-each " EOFTRIM_VERSION "\n");
        flush(&out);
        return out.failed ? 1 : 0;
    }
    SetConsoleCtrlHandler(note_interrupt, TRUE);

    DWORD list_error = 0;
    if (command.files0_from != nullptr) {
        size_t size = 0;
        char* list = read_list(command.files0_from, &size, &list_error);
        // `at` steps over each name and its NUL. A last name without one is ended by the NUL
        // read_list added; two NULs in a row give an empty name. Both counts grow together here,
        // as the total is not known beforehand.
        for (size_t at = 0; list != nullptr && at < size && !stopping();) {
            const char* name = list + at;
            at += length_of(name) + 1;
            ++names_given;
            ++names_reached;
            treat_name(name);
        }
    } else {
        names_given = static_cast<uint32_t>(count - command.first_name);
        for (int i = command.first_name; i < count && !stopping(); ++i) {
            ++names_reached;
            treat_name(arguments[i]);
        }
    }
    // Done before the messages, so that they follow the report, and so that a failure of this last
    // write is known to put_summary and the exit status.
    flush(&out);
    if (list_error != 0) {
        put_err("eoftrim-each: cannot read the list ");
        put_err(command.files0_from);
        put_err(": ");
        put_err(dos_error_meaning(win32_dos_error(list_error)));
        put_err("\r\n");
    }
    if (out_of_memory) {
        put_err("eoftrim-each: out of memory, stopped\r\n");
    }
    put_summary();
    // Tested before the other outcomes, so an interrupted run gives 130 even when files failed.
    if (interrupted != 0) {
        return 128 + 2; // as SIGINT ends a run on Linux
    }
    bool bad = counts.failed > 0 || out.failed || out_of_memory || list_error != 0 ||
               (command.options.check && counts.removed > 0);
    return bad ? 1 : 0;
}

// `heap` has to be set before run, whose allocations all come from it. finish ends the process,
// since there is no caller to return to.
extern "C" [[noreturn]] void win32_start() {
    heap = GetProcessHeap();
    open_output(&out, STD_OUTPUT_HANDLE);
    open_output(&err, STD_ERROR_HANDLE);
    err.buffered = false;
    finish(run());
}
