/* Peak memory of a command: the largest VmHWM of the command and every process it starts,
 * read from /proc as each one exits (stopped there under ptrace, its memory still mapped).
 * Usage: peak OUT PROGRAM [ARG...]   writes the peak in KiB to OUT; exits as PROGRAM did.
 * Not the ru_maxrss of wait4 or /usr/bin/time: it includes the launcher's own pages, forked
 * before exec, which for a program of a few pages is most of the figure; and taken from a
 * launcher of a few pages, it can read nothing at all for a small static program. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static long high_water_kib(pid_t pid) {
    char path[64];
    char line[256];
    long kib = 0;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    if (status == NULL) {
        return 0;
    }
    while (fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmHWM:", 6) == 0) {
            kib = strtol(line + 6, NULL, 10);
        }
    }
    fclose(status);
    return kib;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: peak OUT PROGRAM [ARG...]\n");
        return 2;
    }
    pid_t child = fork();
    if (child < 0) {
        perror("peak: fork");
        return 1;
    }
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int status;
    /* Stopped at its exec; from there on, its children are traced too. */
    if (waitpid(child, &status, 0) < 0 || !WIFSTOPPED(status)) {
        fprintf(stderr, "peak: %s did not start\n", argv[2]);
        return 1;
    }
    ptrace(PTRACE_SETOPTIONS, child, NULL,
           (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK |
                         PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC));
    ptrace(PTRACE_CONT, child, NULL, NULL);

    long peak = 0;
    int code = 1;
    for (;;) {
        pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (pid == child) {
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            continue;
        }
        int signal = WSTOPSIG(status);
        int event = status >> 16;
        if (event == PTRACE_EVENT_EXIT) {
            long kib = high_water_kib(pid);
            peak = kib > peak ? kib : peak;
        }
        /* Event stops and the first stop of a new child pass nothing on; a signal does. */
        int pass = event != 0 || signal == SIGSTOP ? 0 : signal;
        ptrace(PTRACE_CONT, pid, NULL, (void*)(long)pass);
    }

    FILE* out = fopen(argv[1], "w");
    if (out == NULL || fprintf(out, "%ld\n", peak) < 0 || fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return code;
}
