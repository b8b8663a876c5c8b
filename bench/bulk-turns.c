/* Times commands over many files in turns, round after round, each round starting with the next
 * command, so that the machine's drift falls on all alike. Before every run, untimed, every file
 * named in LIST (NUL-separated) is made SIZE bytes long again with its last byte 1Ah, and the
 * file system is synced, so that no write-back of the last run falls into the next.
 * Usage: bulk-turns [-c CPU] ROUNDS WARMUP LIST SIZE OUT A [ARG...] [:: B [ARG...]]...
 * Each run's standard output goes to OUT, emptied before the run, or with OUT "|" into a pipe
 * that a child of ours drains (not pinned); standard error to /dev/null. With -c the commands
 * run on that CPU alone. Writes one line per round, the wall time of each command in
 * nanoseconds, then "cut N...": how many of the files each command's last run left one byte
 * short. A run that exits with another status than 0 ends the whole. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static char* list_text;
static size_t list_size;

static void die(const char* what) {
    perror(what);
    exit(1);
}

static void read_list(const char* path) {
    int fd = open(path, O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) < 0) {
        die(path);
    }
    list_size = (size_t)info.st_size;
    list_text = malloc(list_size + 1);
    if (list_text == NULL || read(fd, list_text, list_size) != (ssize_t)list_size) {
        die(path);
    }
    list_text[list_size] = '\0';
    close(fd);
}

static void put_back(off_t size) {
    int last = -1;
    for (size_t at = 0; at < list_size; at += strlen(list_text + at) + 1) {
        int fd = open(list_text + at, O_WRONLY);
        if (fd < 0 || pwrite(fd, "\032", 1, size - 1) != 1 || ftruncate(fd, size) < 0) {
            die(list_text + at);
        }
        if (last >= 0) {
            close(last);
        }
        last = fd;
    }
    if (last >= 0 && (syncfs(last) < 0 || close(last) < 0)) {
        die("syncfs");
    }
}

static long cut_count(off_t size) {
    long cut = 0;
    struct stat info;
    for (size_t at = 0; at < list_size; at += strlen(list_text + at) + 1) {
        cut += stat(list_text + at, &info) == 0 && info.st_size == size - 1;
    }
    return cut;
}

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int cpu = -1;
static const char* out_path;
static int pipe_in = -1;

static long long run(char** argv) {
    int out = pipe_in;
    if (out < 0 && (out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644)) < 0) {
        die(out_path);
    }
    long long start = now_ns();
    pid_t pid = fork();
    if (pid < 0) {
        die("fork");
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) < 0) {
                _exit(126);
            }
        }
        if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0) {
            _exit(126);
        }
        execvp(argv[0], argv);
        _exit(127);
    }
    int status;
    if (waitpid(pid, &status, 0) < 0) {
        die("waitpid");
    }
    long long took = now_ns() - start;
    if (out != pipe_in) {
        close(out);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bulk-turns: %s failed (status %d)\n", argv[0], status);
        exit(1);
    }
    return took;
}

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-c") == 0) {
        cpu = atoi(argv[2]);
        first = 3;
    }
    if (argc - first < 6) {
        fprintf(stderr, "usage: bulk-turns [-c CPU] ROUNDS WARMUP LIST SIZE OUT A [ARG...] "
                        "[:: B [ARG...]]...\n");
        return 2;
    }
    int rounds = atoi(argv[first]);
    int warmup = atoi(argv[first + 1]);
    read_list(argv[first + 2]);
    off_t size = strtoll(argv[first + 3], NULL, 10);
    out_path = argv[first + 4];
    if (rounds < 1 || size < 1 || list_size == 0) {
        fprintf(stderr, "bulk-turns: rounds, a size and names are needed\n");
        return 2;
    }

    /* The commands, each ended by the "::" after it, made a NULL. */
    char** commands[64];
    int count = 0;
    for (int i = first + 5; i < argc && count < 64; ++i) {
        commands[count++] = argv + i;
        while (i < argc && strcmp(argv[i], "::") != 0) {
            ++i;
        }
        if (i < argc) {
            argv[i] = NULL;
        }
    }

    if (strcmp(out_path, "|") == 0) {
        int ends[2];
        if (pipe(ends) < 0) {
            die("pipe");
        }
        pid_t drain = fork();
        if (drain < 0) {
            die("fork");
        }
        if (drain == 0) {
            static char sink[65536];
            close(ends[1]);
            for (;;) {
                ssize_t n = read(ends[0], sink, sizeof sink);
                if (n == 0 || (n < 0 && errno != EINTR)) {
                    _exit(0);
                }
            }
        }
        close(ends[0]);
        pipe_in = ends[1];
    }

    long long times[64];
    long cut[64];
    for (int round = -warmup; round < rounds; ++round) {
        int start = ((round % count) + count) % count;
        for (int k = 0; k < count; ++k) {
            int c = (start + k) % count;
            put_back(size);
            times[c] = run(commands[c]);
            if (round == rounds - 1) {
                cut[c] = cut_count(size);
            }
        }
        if (round >= 0) {
            for (int c = 0; c < count; ++c) {
                printf(c == 0 ? "%lld" : " %lld", times[c]);
            }
            printf("\n");
        }
    }
    printf("cut");
    for (int c = 0; c < count; ++c) {
        printf(" %ld", cut[c]);
    }
    printf("\n");
    put_back(size);
    if (pipe_in >= 0) {
        close(pipe_in);
        while (wait(NULL) > 0) {
        }
    }
    return 0;
}
