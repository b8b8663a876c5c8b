"""Runs the real program (path in $EOFTRIM, else build/eoftrim) on real files."""

import fcntl
import os
import pathlib
import select
import subprocess
import sys
import termios


ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
from outcomes import Result  # noqa: E402

PROGRAM = os.environ.get("EOFTRIM", str(ROOT / "build" / "eoftrim"))


def run(args, cwd=None, close_fds=(), prefix=(), env=None, setup=None):
    """Runs without a controlling terminal: the screen is standard error. In the child,
    `close_fds` are closed, then `setup` is called."""

    def child_setup():
        for fd in close_fds:
            os.close(fd)
        if setup is not None:
            setup()

    done = subprocess.run(
        [*prefix, PROGRAM, *args],
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
        preexec_fn=child_setup,
        env=env,
        timeout=60,
    )
    return Result(done.returncode, done.stdout, done.stderr)


def take_standard_input_as_terminal():
    """In the child: a session of its own, whose controlling terminal is standard input."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def run_on_terminal(args, cwd=None):
    """Runs with a pseudo-terminal as controlling terminal (and standard input), standard
    output and standard error to pipes. `screen` holds what reached the terminal."""
    master, slave = os.openpty()
    process = subprocess.Popen(
        [PROGRAM, *args],
        cwd=cwd,
        stdin=slave,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        preexec_fn=take_standard_input_as_terminal,
    )
    os.close(slave)
    terminal = read_until_closed(master)
    stdout, stderr = process.communicate(timeout=60)
    os.close(master)
    result = Result(process.returncode, stdout, terminal)
    result.stderr = stderr
    return result


def read_until_closed(master, timeout=30):
    data = b""
    while True:
        ready, _, _ = select.select([master], [], [], timeout)
        if not ready:
            raise TimeoutError(f"terminal output stalled after {data!r}")
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the last holder of the terminal is gone
            return data
        if not chunk:
            return data
        data += chunk

