// eoftrim-each FILE...: the marker-removal job once per named file, in one process, with one
// line per file on standard output. The names go to the job as its word directly, so any
// byte and any length the system allows is fine.
#include <string.h>
#include <unistd.h>

#include "each/each.hpp"
#include "job/eof_marker.hpp"
#include "platform/posix/posix.hpp"
#include "shell/command_tail.hpp"

// No name ever passes through the command tail; the library's parser is not used.
static const uint8_t empty_tail[] = {0, '\r'};

const uint8_t* dos_command_tail() { return empty_tail; }

static char out[64 * 1024];
static size_t out_used = 0;
static bool out_failed = false;

static void flush_out() {
    if (out_used > 0 && !out_failed) {
        out_failed = !posix_write_all(STDOUT_FILENO, out, out_used);
    }
    out_used = 0;
}

static void put_out(const char* data, size_t size) {
    if (size > sizeof out - out_used) {
        flush_out();
        if (size > sizeof out) {
            out_failed = out_failed || !posix_write_all(STDOUT_FILENO, data, size);
            return;
        }
    }
    memcpy(out + out_used, data, size);
    out_used += size;
}

// A failure to write standard error is ignored: there is nowhere left to report it.
static void put_err(const char* text) { (void)posix_write_all(STDERR_FILENO, text, strlen(text)); }

static void put_err_count(int n) {
    char digits[12];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    (void)posix_write_all(STDERR_FILENO, digits + at, sizeof digits - at);
}

static bool is(const char* text, size_t size, const char* message) {
    return size == strlen(message) && memcmp(text, message, size) == 0;
}

// The job closes its file after a cut, and has none after a failed open; after its other
// outcomes the file stays open, as DOS would close it at the end of the process.
static bool leaves_file_open(const char* message, size_t size) {
    return !is(message, size, MESSAGE_FILE_NOT_FOUND) && !is(message, size, MESSAGE_REMOVED);
}

static const char HEX[] = "0123456789ABCDEF";

// The name as one line can carry it: a control byte as \xNN, a backslash doubled, so that a
// name with a newline cannot pass for a line of its own.
static void put_name(const char* name) {
    const char* plain = name;
    for (const char* p = name;; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F && c != '\\') {
            continue;
        }
        put_out(plain, static_cast<size_t>(p - plain));
        if (c == 0) {
            return;
        }
        if (c == '\\') {
            put_out("\\\\", 2);
        } else {
            char escaped[] = {'\\', 'x', HEX[c >> 4], HEX[c & 0x0F]};
            put_out(escaped, sizeof escaped);
        }
        plain = p + 1;
    }
}

// Runs the job on `name` and reports it; returns the job's result.
static uint8_t treat(char* name, int job_descriptor) {
    arg_table.arg_count = 1;
    arg_table.arg_words[0] = name;
    uint8_t result = remove_eof_marker();

    const char* message;
    size_t size = each_take_screen_line(&message);
    // The job's open takes the lowest free descriptor, which is the same for every file.
    if (job_descriptor >= 0 && leaves_file_open(message, size)) {
        close(job_descriptor);
    }
    while (size > 0 && (message[size - 1] == '\n' || message[size - 1] == '\r')) {
        --size;
    }

    put_name(name);
    put_out(": ", 2);
    put_out(message, size);
    if (result != 0) {
        char code[] = {' ', '(', HEX[result >> 4], HEX[result & 0x0F], 'h', ')'};
        put_out(code, sizeof code);
    }
    put_out("\n", 1);
    return result;
}

int main(int argc, char** argv) {
    if (!posix_start_up("eoftrim-each")) {
        return 1;
    }
    if (argc < 2) {
        put_err("usage: eoftrim-each FILE...\n");
        return 2;
    }
    // The lowest free descriptor, which the job's open takes for every file.
    int job_descriptor = dup(STDIN_FILENO);
    if (job_descriptor >= 0) {
        close(job_descriptor);
    }

    int failed = 0;
    int done = 0;
    for (int i = 1; i < argc && !out_failed; ++i) {
        if (treat(argv[i], job_descriptor) != 0) {
            ++failed;
        }
        ++done;
    }
    flush_out();

    int files = argc - 1;
    if (out_failed) {
        put_err("eoftrim-each: cannot write to standard output; ");
        put_err_count(done);
        put_err(" of ");
        put_err_count(files);
        put_err(" files treated\n");
    }
    if (failed > 0) {
        put_err("eoftrim-each: ");
        put_err_count(failed);
        put_err(" of ");
        put_err_count(files);
        put_err(" files failed\n");
    }
    return out_failed || failed > 0 ? 1 : 0;
}
