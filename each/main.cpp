// eoftrim-each on Linux and other POSIX hosts: the options, the names (the command line, a
// NUL-separated list, the walk of a folder), the report and the summary around the per-file
// routine, in one process or, with -j, in worker processes over the names collected first.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "each/command.hpp"
#include "each/identities.hpp"
#include "each/treat.hpp"
#include "lib/file.hpp"
#include "platform/dos_errors.hpp"
#include "platform/platform.hpp"
#include "platform/posix/posix.hpp"
#include "version.hpp"

// ---- The report on standard output ----------------------------------------------------------

// Bytes gathered for one write, passed on by `flush` when full.
struct Pending {
    char* data;
    size_t size;
    size_t used;
    void (*flush)();
};

static void append(Pending* to, const char* data, size_t size) {
    while (size > 0) {
        if (to->used == to->size) {
            to->flush();
        }
        size_t room = to->size - to->used;
        size_t part = size < room ? size : room;
        memcpy(to->data + to->used, data, part);
        to->used += part;
        data += part;
        size -= part;
    }
}

// Lines wait here only when standard output is a regular file; otherwise each goes out
// before the next file is treated, so that no change goes unreported.
static char out_bytes[64 * 1024];
static void flush_out();
static Pending out = {out_bytes, sizeof out_bytes, 0, flush_out};
static bool out_buffered = false;
static bool out_failed = false;

static volatile sig_atomic_t stop_signal = 0;

// ---- What the workers of a run with -j share ------------------------------------------------

// Mapped shared before the workers are forked; only atomics are written in it, so a worker
// killed at any point leaves nothing held. What each file writes has a cache line of its
// own, apart from what every file reads.
struct Shared {
    alignas(64) uint32_t next;       // the number of the next file to take
    alignas(64) int32_t stop_signal; // the signal that stopped the run, or 0
    uint32_t out_failed;             // a worker could not write its line
    uint32_t worker_lost;            // a worker ended before its work was done
};

struct alignas(64) WorkerSlot {
    EachCounts counts; // this worker's files
    uint32_t started;  // the number of the last file it took, plus one
};

static Shared* shared = nullptr;
static WorkerSlot* slots = nullptr; // one per worker, after `shared`
static WorkerSlot* slot = nullptr;  // this worker's own, in a worker only

static uint32_t load(const uint32_t* at) { return __atomic_load_n(at, __ATOMIC_RELAXED); }
static void store(uint32_t& at, uint32_t value) { __atomic_store_n(&at, value, __ATOMIC_RELAXED); }

static int shared_stop_signal() {
    const Shared* state = __atomic_load_n(&shared, __ATOMIC_RELAXED);
    return state != nullptr ? __atomic_load_n(&state->stop_signal, __ATOMIC_RELAXED) : 0;
}

// Writes everything, waiting for an output that is briefly full rather than losing lines.
static bool write_fully(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd ready = {fd, POLLOUT, 0};
            (void)poll(&ready, 1, -1);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

static void flush_out() {
    if (out.used > 0 && !out_failed) {
        out_failed = !write_fully(STDOUT_FILENO, out.data, out.used);
        if (out_failed && shared != nullptr) {
            store(shared->out_failed, 1);
        }
    }
    out.used = 0;
}

static void put_out(const char* data, size_t size) { append(&out, data, size); }

// A line for standard error goes out in one write, so that runs sharing it (xargs -P) do not
// interleave their lines.
static char err_bytes[512];
static void flush_err();
static Pending err_line = {err_bytes, sizeof err_bytes, 0, flush_err};

static void flush_err() {
    (void)write_fully(STDERR_FILENO, err_line.data, err_line.used);
    err_line.used = 0;
}

// Sends the line out at its newline; a line without one (the progress line) by flush_err.
static void put_err(const char* text) {
    append(&err_line, text, strlen(text));
    if (err_line.used > 0 && err_line.data[err_line.used - 1] == '\n') {
        flush_err();
    }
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

static void put_line(const char* name, const char* text) {
    put_name(name);
    put_out(": ", 2);
    put_out(text, strlen(text));
    put_out("\n", 1);
    if (!out_buffered) {
        flush_out();
    }
}

// ---- Counts, the progress line and the summary ------------------------------------------

static EachCounts counts = {}; // this process's own
static long names_given = 0;
static long names_reached = 0;
static uint32_t workers = 0;

// The counts of the whole run: with workers, theirs too.
static EachCounts all_counts() {
    EachCounts sum = counts;
    for (uint32_t i = 0; slot == nullptr && i < workers; ++i) {
        const EachCounts& part = slots[i].counts;
        sum.done += load(&part.done);
        sum.removed += load(&part.removed);
        sum.without += load(&part.without);
        sum.binary += load(&part.binary);
        sum.repeated += load(&part.repeated);
        sum.failed += load(&part.failed);
    }
    return sum;
}

static EachCommand command;
static const EachOptions& options = command.options;

// Formats `n` in decimal at the end of `digits`; returns where it starts.
static char* decimal(long n, char* digits, size_t size) {
    char* p = digits + size;
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    return p;
}

static void put_err_count(long n, const char* after) {
    char digits[24];
    put_err(decimal(n, digits, sizeof digits));
    put_err(after);
}

static volatile sig_atomic_t progress_due = 0;
static bool progress_started = false;
static bool progress_drawn = false;
static long progress_last = -1;

// SIGALRM, ten times a second once the run has lasted a second.
static void note_progress_due(int) { progress_due = 1; }

// Drawn between files and while names are awaited, never with a file open: a terminal may
// hold the write, and the file's lease with it.
static void draw_progress() {
    if (progress_due == 0 || slot != nullptr) {
        return;
    }
    EachCounts now = all_counts();
    long key = static_cast<long>(now.done) * 3 + now.removed + now.failed;
    if (key == progress_last) {
        return;
    }
    progress_due = 0;
    progress_last = key;
    put_err("\reoftrim-each: ");
    put_err_count(now.done, " done, ");
    put_err_count(now.removed, options.check ? " with marker, " : " removed, ");
    put_err_count(now.failed, " failed\x1b[K");
    flush_err();
    progress_drawn = true;
}

// On a terminal's standard error while the report goes elsewhere, after the first second.
// With `restart`, a call that the timer interrupts goes on; without, it returns.
static void catch_progress_timer(bool restart) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = note_progress_due;
    action.sa_flags = restart ? SA_RESTART : 0;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
}

static void start_progress() {
    if (isatty(STDERR_FILENO) == 0 || isatty(STDOUT_FILENO) != 0) {
        return;
    }
    catch_progress_timer(true);
    struct itimerval timer = {{0, 100000}, {1, 0}};
    progress_started = setitimer(ITIMER_REAL, &timer, nullptr) == 0;
}

static void stop_progress() {
    if (!progress_started) {
        return;
    }
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, nullptr);
    if (progress_drawn) {
        put_err("\r\x1b[K");
        flush_err();
    }
}

static const char* signal_name(int number) {
    switch (number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "SIGHUP";
    }
}

static void put_summary(int signal_number, bool write_failed) {
    put_err("eoftrim-each: ");
    if (signal_number != 0 || write_failed) {
        put_err(signal_number != 0 ? "stopped by " : "cannot write to standard output, stopped");
        put_err(signal_number != 0 ? signal_name(signal_number) : "");
        put_err(" after ");
        put_err_count(names_reached, " of ");
        put_err_count(names_given, " names; ");
    }
    char line[EACH_SUMMARY_SIZE];
    EachCounts all = all_counts();
    each_summary(&all, options.check, line);
    put_err(line);
    put_err("\n");
}

// ---- Files already treated -----------------------------------------------------------------

static void* allocate_zeroed(size_t size) { return calloc(1, size); }
static IdentitySet identities = {allocate_zeroed, free, nullptr, nullptr, 0, 0, false};
static SharedIdentitySet shared_identities = {};
static bool out_of_memory = false;

// ---- Treating ------------------------------------------------------------------------------

static bool stopping() {
    if (stop_signal != 0 || out_failed || out_of_memory) {
        return true;
    }
    return shared != nullptr && (load(&shared->out_failed) != 0 ||
                                 load(&shared->worker_lost) != 0 || shared_stop_signal() != 0);
}

static void publish_counts() {
    store(slot->counts.done, counts.done);
    store(slot->counts.removed, counts.removed);
    store(slot->counts.without, counts.without);
    store(slot->counts.binary, counts.binary);
    store(slot->counts.repeated, counts.repeated);
    store(slot->counts.failed, counts.failed);
}

static void treat_file(const char* name) {
    EachResult result;
    if (slot != nullptr) {
        each_treat(name, &options, shared_identity_set_seen, &shared_identities, &result);
    } else {
        each_treat(name, &options, identity_set_seen, &identities, &result);
    }
    // Taken as seen for want of memory, the file was left alone; it was no repeat.
    if (identities.out_of_memory && result.outcome == EACH_REPEAT) {
        result = {EACH_FAILED, "Cannot identify file", 0, DOS_INSUFFICIENT_MEMORY};
        out_of_memory = true;
    }
    each_tally(&counts, &result);
    if (slot != nullptr) {
        publish_counts();
    }
    if (each_shown(&result, command.quiet)) {
        char text[EACH_LINE_SIZE];
        each_format(&result, options.all, text);
        put_line(name, text);
    }
    draw_progress();
}

// Where the files of the names go: treated at once, or with -j collected for the workers.
static void (*found)(const char* path) = treat_file;

// A folder that cannot be listed, or an entry of it that cannot be looked at, is a failure
// of its own.
static void fail_path(const char* path, const char* message, int err) {
    ++counts.done;
    ++counts.failed;
    EachResult result = {EACH_FAILED, message, 0, posix_dos_error(err, POSIX_OPEN, path)};
    char text[EACH_LINE_SIZE];
    each_format(&result, false, text);
    put_line(path, text);
    draw_progress();
}

static int not_dots(const struct dirent* entry) {
    return static_cast<int>(strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0);
}

static int by_bytes(const struct dirent** a, const struct dirent** b) {
    return strcmp((*a)->d_name, (*b)->d_name);
}

static char* join(const char* folder, const char* name) {
    size_t length = strlen(folder);
    const char* slash = length > 0 && folder[length - 1] == '/' ? "" : "/";
    size_t size = length + strlen(slash) + strlen(name) + 1;
    auto* path = static_cast<char*>(malloc(size));
    if (path != nullptr) {
        (void)snprintf(path, size, "%s%s%s", folder, slash, name);
    }
    return path;
}

// Depth first, each folder's entries in byte order, folders and files together. Symbolic
// links are not followed; only regular files are treated, anything else passed over. The
// folder is read whole and closed before its entries are treated, so that a deep tree holds
// no descriptors.
static void walk(const char* folder) {
    struct dirent** entries = nullptr;
    int count = scandir(folder, &entries, not_dots, by_bytes);
    if (count < 0) {
        fail_path(folder, "Cannot read directory", errno);
        return;
    }
    for (int i = 0; i < count; ++i) {
        char* path = stopping() ? nullptr : join(folder, entries[i]->d_name);
        struct stat info;
        if (path != nullptr && lstat(path, &info) < 0) {
            // A folder that may be listed but not searched: its files are not passed over.
            fail_path(path, "File not found", errno);
        } else if (path != nullptr && S_ISDIR(info.st_mode)) {
            walk(path);
        } else if (path != nullptr && S_ISREG(info.st_mode)) {
            found(path);
        }
        out_of_memory = out_of_memory || (path == nullptr && !stopping());
        free(path);
        free(entries[i]);
    }
    free(entries);
}

static void treat_name(const char* name) {
    struct stat info;
    if (command.recursive && stat(name, &info) == 0 && S_ISDIR(info.st_mode)) {
        walk(name);
    } else {
        found(name);
    }
}

// ---- Names from a list ---------------------------------------------------------------------

static int list_fd = -1;
static char* list_text = nullptr;
static size_t list_size = 0;
static size_t list_start = 0;
static size_t list_end = 0;
static bool list_ended = false;
static int list_error = 0;

// The next name of the list, or null at its end, after a read error or when the run stops.
// A last name without its NUL counts too.
static const char* next_listed() {
    for (;;) {
        const void* nul = list_start < list_end
                              ? memchr(list_text + list_start, '\0', list_end - list_start)
                              : nullptr;
        if (nul != nullptr) {
            const char* name = list_text + list_start;
            list_start = static_cast<size_t>(static_cast<const char*>(nul) - list_text) + 1;
            return name;
        }
        if (list_ended) {
            if (list_start == list_end) {
                return nullptr;
            }
            list_text[list_end] = '\0';
            const char* name = list_text + list_start;
            list_start = list_end;
            return name;
        }
        if (list_start > 0) {
            memmove(list_text, list_text + list_start, list_end - list_start);
            list_end -= list_start;
            list_start = 0;
        }
        if (list_size - list_end < 4096 + 1) {
            size_t size = list_size == 0 ? 65536 : list_size * 2;
            auto* text = static_cast<char*>(realloc(list_text, size));
            if (text == nullptr) {
                out_of_memory = true;
                return nullptr;
            }
            list_text = text;
            list_size = size;
        }
        // The wait for names, unlike the read, ends at every signal: the progress line
        // then moves on.
        struct pollfd ready = {list_fd, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno == EINTR) {
            draw_progress();
            if (stopping()) {
                return nullptr;
            }
            continue;
        }
        ssize_t n = read(list_fd, list_text + list_end, list_size - list_end - 1);
        // A signal that came while the names were awaited stops the run before them.
        if (stopping()) {
            return nullptr;
        }
        if (n > 0) {
            list_end += static_cast<size_t>(n);
        } else if (n == 0) {
            list_ended = true;
        } else if (errno != EINTR) {
            list_error = errno;
            return nullptr;
        }
    }
}

// ---- Signals -------------------------------------------------------------------------------

static void note_stop(int number) {
    stop_signal = number;
    Shared* state = __atomic_load_n(&shared, __ATOMIC_RELAXED);
    if (state != nullptr) {
        __atomic_store_n(&state->stop_signal, number, __ATOMIC_RELAXED);
    }
}

// Each of them stops the run between two files; one that the caller ignores stays ignored.
static void catch_stop_signals() {
    const int numbers[] = {SIGINT, SIGTERM, SIGHUP};
    for (int number : numbers) {
        struct sigaction old;
        if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = note_stop;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
    }
}

// ---- With -j: the names collected, then the workers --------------------------------------

// Every file to treat, its path in `names_text`, and the number of the name it came from.
struct Collected {
    size_t start;
    uint32_t name;
};

static char* names_text = nullptr;
static size_t names_used = 0;
static size_t names_room = 0;
static Collected* collected = nullptr;
static uint32_t collected_count = 0;
static uint32_t collected_room = 0;
// The set's slots are counted in 32 bits, twice the files at least.
static const uint32_t MOST_FILES = 1u << 30;

static void collect(const char* path) {
    size_t size = strlen(path) + 1;
    if (names_room - names_used < size) {
        size_t room = names_room == 0 ? 65536 : names_room;
        while (room - names_used < size) {
            room *= 2;
        }
        auto* text = static_cast<char*>(realloc(names_text, room));
        if (text == nullptr) {
            out_of_memory = true;
            return;
        }
        names_text = text;
        names_room = room;
    }
    if (collected_count == collected_room) {
        uint32_t room = collected_room == 0 ? 1024 : collected_room * 2;
        auto* more = room <= MOST_FILES
                         ? static_cast<Collected*>(realloc(collected, room * sizeof(Collected)))
                         : nullptr;
        if (more == nullptr) {
            out_of_memory = true;
            return;
        }
        collected = more;
        collected_room = room;
    }
    memcpy(names_text + names_used, path, size);
    collected[collected_count++] = {names_used, static_cast<uint32_t>(names_reached - 1)};
    names_used += size;
}

static uint32_t available_cores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return static_cast<uint32_t>(CPU_COUNT(&cores));
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}

// A worker takes the next file until none is left or the run stops; its line is written
// before it takes another.
[[noreturn]] static void work(uint32_t number) {
    slot = &slots[number];
    counts = {};
    while (!stopping()) {
        uint32_t at = __atomic_fetch_add(&shared->next, 1, __ATOMIC_RELAXED);
        if (at >= collected_count) {
            break;
        }
        store(slot->started, at + 1);
        treat_file(names_text + collected[at].start);
    }
    _exit(0);
}

static void wait_for_workers() {
    if (progress_started) {
        catch_progress_timer(false);
    }
    for (uint32_t alive = workers; alive > 0;) {
        int status = 0;
        if (waitpid(-1, &status, 0) > 0) {
            --alive;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                store(shared->worker_lost, 1);
            }
        } else if (errno == EINTR) {
            draw_progress();
        } else {
            break;
        }
    }
}

// Treats the collected files in up to `jobs` workers, or here when none can be started.
static void treat_collected(uint32_t jobs) {
    uint32_t wanted = jobs < collected_count ? jobs : collected_count;
    if (wanted == 0 || stopping()) {
        return;
    }
    size_t size = sizeof(Shared) + wanted * sizeof(WorkerSlot) +
                  shared_identity_set_size(collected_count, wanted);
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        out_of_memory = true;
        return;
    }
    slots = reinterpret_cast<WorkerSlot*>(static_cast<Shared*>(memory) + 1);
    shared_identity_set_place(&shared_identities, slots + wanted, collected_count);
    __atomic_store_n(&shared, static_cast<Shared*>(memory), __ATOMIC_RELAXED);
    // Ignored, the workers' ends would not be seen.
    (void)signal(SIGCHLD, SIG_DFL);
    for (; workers < wanted; ++workers) {
        pid_t pid = fork();
        if (pid == 0) {
            work(workers);
        }
        if (pid < 0) {
            break;
        }
    }
    if (workers > 0) {
        wait_for_workers();
        uint32_t last = 0;
        for (uint32_t i = 0; i < workers; ++i) {
            uint32_t started = load(&slots[i].started);
            last = started > last ? started : last;
        }
        names_reached = last == 0 ? 0 : collected[last - 1].name + 1;
        return;
    }
    for (uint32_t at = 0; at < collected_count && !stopping(); ++at) {
        names_reached = collected[at].name + 1;
        treat_file(names_text + collected[at].start);
    }
}

// ---- Options -------------------------------------------------------------------------------

static int usage_error(const char* problem, const char* what) {
    each_put_usage_error(problem, what, put_err);
    put_err("\n");
    return 2;
}

static int open_list(const char* from) {
    if (strcmp(from, "-") == 0) {
        return STDIN_FILENO;
    }
    int fd = retry_on_eintr([&] { return openat(AT_FDCWD, from, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        list_error = errno;
    }
    return fd;
}

static void report_list_error(const char* from) {
    put_err("eoftrim-each: cannot read the list ");
    put_err(from);
    put_err(": ");
    put_err(dos_error_meaning(posix_dos_error(list_error, POSIX_READ, nullptr)));
    put_err("\n");
}

int main(int argc, char** argv) {
    if (!posix_start_up("eoftrim-each")) {
        return 1;
    }
    if (!each_parse_command(argc, argv, &command)) {
        return usage_error(command.problem, command.what);
    }
    if (command.help || command.version) {
        bool written = command.help ? write_fully(STDOUT_FILENO, EACH_HELP, strlen(EACH_HELP))
                                    : write_fully(STDOUT_FILENO, "eoftrim-each ", 13) &&
                                          write_fully(STDOUT_FILENO, EOFTRIM_VERSION,
                                                      strlen(EOFTRIM_VERSION)) &&
                                          write_fully(STDOUT_FILENO, "\n", 1);
        return written ? 0 : 1;
    }

    uint32_t jobs = command.jobs == 0 ? available_cores() : command.jobs;
    bool parallel = jobs > 1;
    struct stat info;
    // Workers sharing a regular file each write whole lines at the shared offset.
    out_buffered = !parallel && fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode);
    catch_stop_signals();
    start_progress();
    if (parallel) {
        found = collect;
    }

    if (command.files0_from != nullptr) {
        list_fd = open_list(command.files0_from);
        for (const char* name; list_fd >= 0 && !stopping() && (name = next_listed()) != nullptr;) {
            ++names_given;
            ++names_reached;
            treat_name(name);
        }
    } else {
        names_given = argc - command.first_name;
        for (int i = command.first_name; i < argc && !stopping(); ++i) {
            ++names_reached;
            treat_name(argv[i]);
        }
    }
    if (parallel) {
        treat_collected(jobs);
    }
    flush_out();
    stop_progress();
    if (list_error != 0) {
        report_list_error(command.files0_from);
    }
    if (out_of_memory) {
        put_err("eoftrim-each: out of memory, stopped\n");
    }
    bool worker_lost = shared != nullptr && load(&shared->worker_lost) != 0;
    if (worker_lost) {
        put_err("eoftrim-each: a worker ended before its work was done, stopped\n");
    }
    int signal_number = stop_signal != 0 ? stop_signal : shared_stop_signal();
    bool write_failed = out_failed || (shared != nullptr && load(&shared->out_failed) != 0);
    put_summary(signal_number, write_failed);

    if (signal_number != 0) {
        return 128 + signal_number;
    }
    EachCounts all = all_counts();
    bool bad = all.failed > 0 || write_failed || out_of_memory || worker_lost || list_error != 0 ||
               (options.check && all.removed > 0);
    return bad ? 1 : 0;
}
