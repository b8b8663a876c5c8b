/* The least one process can do over many files for eoftrim-each's job, per file exactly:
 * openat, flock, the lease, fstat (identity and size), a read of the first 8 KiB (a NUL spares
 * the file; it holds the last byte of a smaller one), a read of the last byte of a larger one,
 * ftruncate, close, and its line: one write per line, or per 64 KiB when standard output is a
 * regular file. Then the summary on standard error.
 * Usage: bulk-floor [-j N | --jobs=N] [--each-line] [--files0-from=F | -] [--] NAME...
 * With -j N (0: one per CPU), N forked workers take the names in turns from a shared counter,
 * each with a table of identities of its own. With --each-line every line is written as its
 * file is done, into a regular file too: the least that eoftrim-each -j can do, whose workers
 * must write each line before their next file. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define BLOCK 8192
#define MAX_JOBS 256

enum { REMOVED, WITHOUT, BINARY, REPEATS, FAILED, KINDS };

struct shared {
    size_t next; /* the next name to take */
    long counts[MAX_JOBS][KINDS];
};

static char out[64 * 1024];
static size_t out_used;
static int out_buffered;
static int out_failed;

static void flush_out(void) {
    size_t at = 0;
    while (at < out_used && !out_failed) {
        ssize_t n = write(1, out + at, out_used - at);
        if (n > 0) {
            at += (size_t)n;
        } else if (n == 0 || errno != EINTR) {
            out_failed = 1;
        }
    }
    out_used = 0;
}

static void put(const char* data, size_t size) {
    while (size > 0) {
        if (out_used == sizeof out) {
            flush_out();
        }
        size_t part = sizeof out - out_used < size ? sizeof out - out_used : size;
        memcpy(out + out_used, data, part);
        out_used += part;
        data += part;
        size -= part;
    }
}

/* The name as eoftrim-each writes it: a control byte as \xNN, a backslash doubled. */
static void put_name(const char* name) {
    static const char hex[] = "0123456789ABCDEF";
    const char* plain = name;
    for (const char* p = name;; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c >= 0x20 && c != 0x7F && c != '\\') {
            continue;
        }
        put(plain, (size_t)(p - plain));
        if (c == 0) {
            return;
        }
        if (c == '\\') {
            put("\\\\", 2);
        } else {
            char escaped[4] = {'\\', 'x', hex[c >> 4], hex[c & 0x0F]};
            put(escaped, sizeof escaped);
        }
        plain = p + 1;
    }
}

static void line(const char* name, const char* text) {
    put_name(name);
    put(": ", 2);
    put(text, strlen(text));
    put("\n", 1);
    if (!out_buffered) {
        flush_out();
    }
}

/* ---- The identities seen by this process ---- */

struct identity {
    dev_t dev;
    ino_t ino;
};

static struct identity* slots;
static unsigned char* used;
static size_t capacity;
static size_t count;

static size_t slot_of(dev_t dev, ino_t ino) {
    uint64_t hash =
        ((uint64_t)dev * 0x9E3779B97F4A7C15ull) ^ ((uint64_t)ino * 0xC2B2AE3D27D4EB4Full);
    size_t at = (size_t)(hash ^ (hash >> 29)) & (capacity - 1);
    while (used[at] && (slots[at].dev != dev || slots[at].ino != ino)) {
        at = (at + 1) & (capacity - 1);
    }
    return at;
}

/* Whether the file was seen before; records it if not. Out of memory: exits. */
static int seen(dev_t dev, ino_t ino) {
    if (count * 2 >= capacity) {
        struct identity* old_slots = slots;
        unsigned char* old_used = used;
        size_t old_capacity = capacity;
        capacity = capacity == 0 ? 1024 : capacity * 2;
        slots = calloc(capacity, sizeof *slots);
        used = calloc(capacity, 1);
        if (slots == NULL || used == NULL) {
            fputs("bulk-floor: out of memory\n", stderr);
            exit(1);
        }
        for (size_t i = 0; i < old_capacity; ++i) {
            if (old_used[i]) {
                size_t at = slot_of(old_slots[i].dev, old_slots[i].ino);
                slots[at] = old_slots[i];
                used[at] = 1;
            }
        }
        free(old_slots);
        free(old_used);
    }
    size_t at = slot_of(dev, ino);
    if (used[at]) {
        return 1;
    }
    slots[at].dev = dev;
    slots[at].ino = ino;
    used[at] = 1;
    ++count;
    return 0;
}

/* ---- One file ---- */

static unsigned char block[BLOCK];

/* A few of the DOS codes eoftrim-each gives; failures are not what is timed. */
static int fail(const char* name, const char* text, int fd) {
    int code = errno == ENOENT                     ? 0x02
               : errno == ENOTDIR                  ? 0x03
               : errno == EACCES || errno == EPERM ? 0x05
               : errno == EWOULDBLOCK              ? 0x21
                                                   : 0x1F;
    if (fd >= 0) {
        close(fd);
    }
    char message[64];
    snprintf(message, sizeof message, "%s (%02Xh)", text, code);
    line(name, message);
    return FAILED;
}

static int treat(const char* name) {
    int fd = openat(AT_FDCWD, name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return fail(name, "File not found", -1);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) < 0) {
        return fail(name, "File not found", fd);
    }
    struct stat info;
    if (fstat(fd, &info) < 0) {
        return fail(name, "Cannot identify file", fd);
    }
    if (seen(info.st_dev, info.st_ino)) {
        close(fd);
        line(name, "Already treated in this run");
        return REPEATS;
    }
    off_t size = info.st_size;
    ssize_t got = pread(fd, block, BLOCK, 0);
    if (got < 0) {
        return fail(name, "Cannot read file", fd);
    }
    if (memchr(block, 0, (size_t)got) != NULL) {
        close(fd);
        line(name, "Skipped as binary");
        return BINARY;
    }
    unsigned char last = 0;
    if (size == 0) {
        close(fd);
        line(name, "No EOF marker found");
        return WITHOUT;
    }
    if (got == size) {
        last = block[got - 1];
    } else if (pread(fd, &last, 1, size - 1) != 1) {
        return fail(name, "Cannot read file", fd);
    }
    if (last != 0x1A) {
        close(fd);
        line(name, "No EOF marker found");
        return WITHOUT;
    }
    if (ftruncate(fd, size - 1) < 0) {
        return fail(name, "Cannot truncate file", fd);
    }
    if (close(fd) < 0) {
        line(name, "EOF removed sucessfully (1Dh)");
        return FAILED;
    }
    line(name, "EOF removed sucessfully");
    return REMOVED;
}

/* ---- The names ---- */

static char** names;
static size_t name_count;

/* Every NUL-separated name of the list; a last one without its NUL counts too. */
static int read_list(const char* from) {
    int fd = strcmp(from, "-") == 0 ? 0 : open(from, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    size_t size = 0, room = 1 << 20;
    char* text = malloc(room);
    for (;;) {
        if (text == NULL) {
            return -1;
        }
        if (room - size < 65536 + 1) {
            room *= 2;
            text = realloc(text, room);
            continue;
        }
        ssize_t n = read(fd, text + size, room - size - 1);
        if (n == 0) {
            break;
        }
        if (n < 0 && errno != EINTR) {
            return -1;
        }
        size += n > 0 ? (size_t)n : 0;
    }
    if (size > 0 && text[size - 1] != '\0') {
        text[size++] = '\0';
    }
    size_t total = 0;
    for (size_t i = 0; i < size; ++i) {
        total += text[i] == '\0';
    }
    names = malloc((total + 1) * sizeof *names);
    if (names == NULL) {
        return -1;
    }
    for (size_t i = 0; i < size; i += strlen(text + i) + 1) {
        names[name_count++] = text + i;
    }
    return 0;
}

/* Takes names from the shared counter, or all in order without one. */
static void work(struct shared* shared, long* counts) {
    for (size_t alone = 0;; ++alone) {
        size_t i = shared == NULL ? alone : __atomic_fetch_add(&shared->next, 1, __ATOMIC_RELAXED);
        if (i >= name_count || out_failed) {
            break;
        }
        ++counts[treat(names[i])];
    }
    flush_out();
}

static int usage(void) {
    fputs("usage: bulk-floor [-j N | --jobs=N] [--each-line] [--files0-from=F | -] [--] NAME...\n",
          stderr);
    return 2;
}

int main(int argc, char** argv) {
    const char* from = NULL;
    long jobs = 1;
    int each_line = 0;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const char* arg = argv[first];
        char* end;
        if (strcmp(arg, "--") == 0) {
            ++first;
            break;
        } else if (strcmp(arg, "--each-line") == 0) {
            each_line = 1;
        } else if (strncmp(arg, "--files0-from=", 14) == 0) {
            from = arg + 14;
        } else if (strncmp(arg, "--jobs=", 7) == 0) {
            jobs = strtol(arg + 7, &end, 10);
            if (*end != '\0' || end == arg + 7) {
                return usage();
            }
        } else if (strcmp(arg, "-j") == 0 && first + 1 < argc) {
            ++first;
            jobs = strtol(argv[first], &end, 10);
            if (*end != '\0' || end == argv[first]) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    if (jobs == 0) {
        jobs = sysconf(_SC_NPROCESSORS_ONLN);
    }
    if (jobs < 1 || jobs > MAX_JOBS || (from != NULL) == (first < argc)) {
        return usage();
    }
    if (from != NULL) {
        if (read_list(from) < 0) {
            perror(from);
            return 1;
        }
    } else {
        names = argv + first;
        name_count = (size_t)(argc - first);
    }

    /* A lease broken by another open would otherwise end the process. */
    signal(SIGIO, SIG_IGN);
    struct stat info;
    out_buffered = !each_line && fstat(1, &info) == 0 && S_ISREG(info.st_mode);

    long counts[KINDS] = {0};
    int bad = 0;
    if (jobs == 1) {
        work(NULL, counts);
        bad = out_failed;
    } else {
        struct shared* shared =
            mmap(NULL, sizeof *shared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            perror("bulk-floor: mmap");
            return 1;
        }
        for (long w = 0; w < jobs; ++w) {
            pid_t pid = fork();
            if (pid < 0) {
                perror("bulk-floor: fork");
                return 1;
            }
            if (pid == 0) {
                work(shared, shared->counts[w]);
                _exit(out_failed);
            }
        }
        for (int status; wait(&status) > 0;) {
            bad |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        }
        for (long w = 0; w < jobs; ++w) {
            for (int k = 0; k < KINDS; ++k) {
                counts[k] += shared->counts[w][k];
            }
        }
    }
    long done = 0;
    for (int k = 0; k < KINDS; ++k) {
        done += counts[k];
    }
    char summary[256];
    int n =
        snprintf(summary, sizeof summary,
                 "bulk-floor: %ld file%s: %ld removed, %ld without marker, %ld skipped as binary, "
                 "%ld repeat%s, %ld failed\n",
                 done, done == 1 ? "" : "s", counts[REMOVED], counts[WITHOUT], counts[BINARY],
                 counts[REPEATS], counts[REPEATS] == 1 ? "" : "s", counts[FAILED]);
    if (write(2, summary, (size_t)n) != n) {
        bad = 1;
    }
    return bad || counts[FAILED] > 0;
}
