/* Times two programs on one file in turns, A, B, A, B, ..., so that the machine's drift falls
 * on both alike; the file is made SIZE bytes long with its last byte 1Ah before every run.
 * Usage: interleave ROUNDS WARMUP FILE SIZE A [ARG...] -- B [ARG...]   (FILE is appended)
 * Writes one line per round, the two wall times in nanoseconds; the programs' own output goes
 * to /dev/null. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static void put_back(const char* file, off_t size) {
    int fd = open(file, O_WRONLY);
    if (fd < 0 || pwrite(fd, "\032", 1, size - 1) != 1 || ftruncate(fd, size) < 0 ||
        close(fd) < 0) {
        perror(file);
        exit(1);
    }
}

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static posix_spawn_file_actions_t quiet;

static long long run(char** argv) {
    pid_t pid;
    int status;
    long long start = now_ns();
    int err = posix_spawn(&pid, argv[0], &quiet, NULL, argv, environ);
    if (err != 0) {
        fprintf(stderr, "interleave: %s: %s\n", argv[0], strerror(err));
        exit(1);
    }
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "interleave: %s failed\n", argv[0]);
        exit(1);
    }
    return now_ns() - start;
}

int main(int argc, char** argv) {
    if (argc < 8) {
        fprintf(stderr, "usage: interleave ROUNDS WARMUP FILE SIZE A [ARG...] -- B [ARG...]\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    int warmup = atoi(argv[2]);
    char* file = argv[3];
    off_t size = strtoll(argv[4], NULL, 10);
    /* Each command's arguments, FILE appended. */
    int split = 5;
    while (split < argc && strcmp(argv[split], "--") != 0) {
        ++split;
    }
    if (split == 5 || split >= argc - 1 || size < 1 || rounds < 1) {
        fprintf(stderr, "interleave: two commands, a size and rounds are needed\n");
        return 2;
    }
    char** a_argv = calloc((size_t)argc, sizeof *a_argv);
    char** b_argv = calloc((size_t)argc, sizeof *b_argv);
    if (a_argv == NULL || b_argv == NULL) {
        return 1;
    }
    memcpy(a_argv, argv + 5, (size_t)(split - 5) * sizeof *argv);
    a_argv[split - 5] = file;
    memcpy(b_argv, argv + split + 1, (size_t)(argc - split - 1) * sizeof *argv);
    b_argv[argc - split - 1] = file;

    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&quiet, 1, 2);
    for (int round = -warmup; round < rounds; ++round) {
        put_back(file, size);
        long long time_a = run(a_argv);
        put_back(file, size);
        long long time_b = run(b_argv);
        if (round >= 0) {
            printf("%lld %lld\n", time_a, time_b);
        }
    }
    return 0;
}
