/*
 * Turns the argument words into an EachCommand and holds the text side of a run: usage and help,
 * the tally of results, the summary and the usage error. each_parse_command reads options up to
 * the first name and returns false at the first mistake, leaving problem and what in the command,
 * the two parts each_put_usage_error takes. Results are counted one at a time by each_tally into
 * an EachCounts, from which each_summary builds its line. The writers of numbers and text share
 * one convention: they take the index to write at and return the index after the last character.
 */
#include "each/command.hpp"

// Has no newline at its end, unlike EACH_HELP; each_put_usage_error puts it last, so its caller
// must end the line.
const char EACH_USAGE[] = "usage: eoftrim-each [-abckqr] [--files0-from=F] [--] FILE...";

const char EACH_HELP[] =
    "Usage: eoftrim-each [OPTION]... [--] FILE...\n"
    "  or:  eoftrim-each [OPTION]... --files0-from=F\n"
    "Remove the trailing DOS end-of-file marker (1Ah, Ctrl-Z) from each FILE, in place,\n"
    "and write one line per file. Options are read up to the first FILE only.\n"
    "\n"
    "  -c, --check          change nothing; exit 1 when any file would be changed\n"
    "  -a, --all            remove every trailing 1Ah, not only the last one\n"
    "  -k, --keep-date      keep the modification and access times of the files cut\n"
    "  -b, --binary         also treat files with a NUL byte in their first 8 KiB\n"
    "  -r, --recursive      walk named directories; only regular files inside are treated\n"
    "  -q, --quiet          lines only for files changed (or to be changed) and failures\n"
    "      --files0-from=F  read NUL-separated names from file F (- for standard input)\n"
    "  -j, --jobs=N         treat the files in N processes at once, 0: one per core;\n"
    "                       lines come as files are done (not on Windows)\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when all is well, 1 when a file failed, --check found a marker or the\n"
    "report could not be written, 2 for a usage error, 128+N when signal N stopped the run.\n";

struct LongOption {
    const char* name;
    char letter; // the short form, or a code of the long form's own
};

// Codes for long options without a short form. set_flag has no case for either, so -0 and -V
// remain unknown options.
static const char FILES0_FROM = '0';
static const char VERSION = 'V';

static const LongOption LONG_OPTIONS[] = {
    {"all", 'a'},       {"binary", 'b'},     {"check", 'c'},     {"files0-from", FILES0_FROM},
    {"help", 'h'},      {"jobs", 'j'},       {"keep-date", 'k'}, {"quiet", 'q'},
    {"recursive", 'r'}, {"version", VERSION}};

static bool same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    // Equal here only when both strings ended together; a mere beginning, such as "-" against
    // "--", leaves a NUL facing a character.
    return *a == *b;
}

// The option `text` names, whole or by its beginning, as getopt_long takes it: no two long
// options begin alike.
static char find_long(const char* text, size_t length) {
    for (const LongOption& option : LONG_OPTIONS) {
        size_t i = 0;
        while (i < length && option.name[i] != '\0' && option.name[i] == text[i]) {
            ++i;
        }
        // The length stops before any "=", so "--ch" and "--check" both give 'c'. A length of 0,
        // as in "--=x", would match the first entry and is refused. A new option sharing its
        // beginning with another would make the order of the table decide.
        if (length > 0 && i == length) {
            return option.letter;
        }
    }
    return 0;
}

// False means the letter is no plain flag; h, j and the long-only codes are left to the callers.
static bool set_flag(EachCommand* command, char letter) {
    switch (letter) {
    case 'a':
        command->options.all = true;
        return true;
    case 'b':
        command->options.binary = true;
        return true;
    case 'c':
        command->options.check = true;
        return true;
    case 'k':
        command->options.keep_date = true;
        return true;
    case 'q':
        command->quiet = true;
        return true;
    case 'r':
        command->recursive = true;
        return true;
    default:
        return false;
    }
}

// Always false, so that the parser can return it directly. Only the pointers are kept: what may
// point into the arguments or into the command's own shown, so those must outlive the report.
static bool usage_error(EachCommand* command, const char* problem, const char* what) {
    command->problem = problem;
    command->what = what;
    return false;
}

// A count of jobs: decimal digits only, at most EACH_MAX_JOBS.
static bool set_jobs(EachCommand* command, const char* value) {
    uint32_t n = 0;
    const char* digit = value;
    // The test of n ends the loop as soon as the limit is passed, so a long row of digits can't
    // wrap round to a small valid number.
    for (; *digit >= '0' && *digit <= '9' && n <= EACH_MAX_JOBS; ++digit) {
        n = n * 10 + static_cast<uint32_t>(*digit - '0');
    }
    // Refuses an empty value, anything after the digits and a count over the limit; 0 passes.
    if (digit == value || *digit != '\0' || n > EACH_MAX_JOBS) {
        return false;
    }
    command->jobs = static_cast<uint16_t>(n);
    command->jobs_given = true;
    return true;
}

bool each_parse_command(int count, const char* const* arguments, EachCommand* command) {
    *command = {};
    command->jobs = 1;
    int at = 1;
    while (at < count) {
        const char* word = arguments[at];
        // A lone "-" is taken as a name, not as an option.
        if (word[0] != '-' || word[1] == '\0') {
            break;
        }
        // Moved on before the word is examined, so arguments[at] is already the next word when an
        // option needs its value from there.
        ++at;
        if (same(word, "--")) {
            break;
        }
        if (word[1] != '-') {
            for (const char* letter = word + 1; *letter != '\0'; ++letter) {
                if (*letter == 'h') {
                    command->help = true;
                } else if (*letter == 'j') {
                    // The value is the rest of the word, or the next word.
                    const char* value = letter[1] != '\0' ? letter + 1 : nullptr;
                    if (value == nullptr && at == count) {
                        return usage_error(command, "missing value of", "-j");
                    }
                    value = value != nullptr ? value : arguments[at++];
                    if (!set_jobs(command, value)) {
                        return usage_error(command, "invalid number of jobs", value);
                    }
                    // The value used up the rest of the word: "-qj4" sets quiet and 4 jobs, while
                    // "-j4q" fails on the value "4q".
                    break;
                } else if (!set_flag(command, *letter)) {
                    // Only the offending letter is reported, so "-qx" gives '-x'; it needs storage
                    // that lasts beyond this call.
                    command->shown[0] = '-';
                    command->shown[1] = *letter;
                    command->shown[2] = '\0';
                    return usage_error(command, "unknown option", command->shown);
                }
            }
            continue;
        }
        const char* name = word + 2;
        size_t length = 0;
        while (name[length] != '\0' && name[length] != '=') {
            ++length;
        }
        // "--jobs=" gives an empty value, not a null one, so the next word is not taken in its
        // place.
        const char* value = name[length] == '=' ? name + length + 1 : nullptr;
        char letter = find_long(name, length);
        if (letter == 0) {
            return usage_error(command, "unknown option", word);
        }
        if (letter == FILES0_FROM || letter == 'j') {
            if (value == nullptr && at == count) {
                return usage_error(command, "missing value of", word);
            }
            value = value != nullptr ? value : arguments[at++];
            if (letter == FILES0_FROM) {
                command->files0_from = value;
            } else if (!set_jobs(command, value)) {
                return usage_error(command, "invalid number of jobs", value);
            }
            continue;
        }
        if (value != nullptr) {
            return usage_error(command, "no value allowed for", word);
        }
        if (letter == 'h') {
            command->help = true;
        } else if (letter == VERSION) {
            command->version = true;
        } else {
            // The result can be ignored: every letter of LONG_OPTIONS that gets this far has a
            // case in set_flag.
            set_flag(command, letter);
        }
    }
    command->first_name = at;
    // Help and version need no names, but a mistake in an option before this point has already
    // ended the parse.
    if (command->help || command->version) {
        return true;
    }
    if (command->files0_from != nullptr && at < count) {
        return usage_error(command, "file names given with --files0-from", nullptr);
    }
    if (command->files0_from == nullptr && at == count) {
        return usage_error(command, "no file named", nullptr);
    }
    return true;
}

void each_tally(EachCounts* counts, const EachResult* result) {
    ++counts->done;
    // Failure is asked before the outcome, so each result lands in exactly one of the five counts
    // and they add up to done.
    if (each_failed(result)) {
        ++counts->failed;
    } else if (result->outcome == EACH_REMOVED || result->outcome == EACH_FOUND) {
        ++counts->removed;
    } else if (result->outcome == EACH_BINARY) {
        ++counts->binary;
    } else if (result->outcome == EACH_REPEAT) {
        ++counts->repeated;
    } else {
        ++counts->without;
    }
}

// Quiet hides only results that are neither a change, found or made, nor a failure.
bool each_shown(const EachResult* result, bool quiet) {
    bool changes = result->outcome == EACH_REMOVED || result->outcome == EACH_FOUND;
    return !quiet || changes || each_failed(result);
}

size_t each_put_decimal(char* line, size_t at, uint32_t n) {
    // Ten digits hold the largest uint32_t, 4294967295.
    char digits[10];
    size_t used = 0;
    // The digits come out last first: 407 is stored as 7, 0, 4 and copied backwards below. Testing
    // after the first digit makes 0 give "0".
    do {
        digits[used++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (used > 0) {
        line[at++] = digits[--used];
    }
    return at;
}

static size_t put_text(char* line, size_t at, const char* text) {
    while (*text != '\0') {
        line[at++] = *text++;
    }
    return at;
}

static size_t put_count(char* line, size_t at, uint32_t n, const char* after) {
    return put_text(line, each_put_decimal(line, at, n), after);
}

// Returns the length without the closing NUL. The line must have room for 137 bytes: six counts of
// up to 10 digits, at most 76 characters of text, and the NUL.
size_t each_summary(const EachCounts* counts, bool check, char* line) {
    size_t at = put_count(line, 0, counts->done, counts->done == 1 ? " file: " : " files: ");
    at = put_count(line, at, counts->removed, check ? " with marker, " : " removed, ");
    at = put_count(line, at, counts->without, " without marker, ");
    at = put_count(line, at, counts->binary, " skipped as binary, ");
    at = put_count(line, at, counts->repeated, counts->repeated == 1 ? " repeat, " : " repeats, ");
    at = put_count(line, at, counts->failed, " failed");
    line[at] = '\0';
    return at;
}

void each_put_usage_error(const char* problem, const char* what, void (*put)(const char* text)) {
    put("eoftrim-each: ");
    put(problem);
    // A null what leaves out the quoted part, as for "no file named".
    if (what != nullptr) {
        put(" '");
        put(what);
        put("'");
    }
    put("; ");
    put(EACH_USAGE);
}
