"""Runs stopped on purpose at one of their system calls, shared by the tests of eoftrim and of
eoftrim-each: strace injects SIGSTOP there, and the run holds its file, lock and lease as they
are then until the test lets it go on."""

import os
import signal
import subprocess

# The environment of a program run under strace: LeakSanitizer cannot work under ptrace, and
# its check at the exit would fail the traced run.
TRACED_ENV = dict(os.environ,
                  ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


class StoppedRun:
    """`argv` run under strace, stopped at its `nth` call of `call` until `resume`."""

    def __init__(self, argv, call, nth, fifo, strace_options=(), **popen):
        os.mkfifo(fifo)
        self.process = subprocess.Popen(
            ["strace", "-qq", "-o", str(fifo), *strace_options, "-e", f"trace={call}",
             "-e", f"inject={call}:signal=SIGSTOP:when={nth}", *argv],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True, **popen)
        self.log = open(fifo, "rb")  # blocks until strace has opened its end
        for line in self.log:
            if line.startswith(b"--- stopped by SIGSTOP"):
                return
        self.process.kill()
        raise AssertionError(f"the run was never stopped: {self.process.communicate()!r}")

    def resume(self):
        os.killpg(self.process.pid, signal.SIGCONT)

    def finish(self):
        """Its status, standard output and standard error, once it has ended."""
        stdout, stderr = self.process.communicate(timeout=60)
        self.log.close()
        return self.process.returncode, stdout, stderr


def append_at_once(path, data):
    """Appends without waiting; returns False when the file cannot be opened now."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_NONBLOCK)
    except BlockingIOError:
        return False
    os.write(fd, data)
    os.close(fd)
    return True


def lease_break_seconds():
    with open("/proc/sys/fs/lease-break-time") as f:
        return int(f.read())
