"""The Windows programs under wine: one private prefix for the whole session.

The programs come from $EOFTRIM_WINDOWS_DIR (else build/windows). As root, every wine
command runs as "nobody", since root may write a read-only file; the prefix, the programs
and each test's folder then belong to that user.
"""

import fcntl
import os
import pathlib
import pwd
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
from outcomes import Result  # noqa: E402

PROGRAMS = pathlib.Path(os.environ.get("EOFTRIM_WINDOWS_DIR", str(ROOT / "build" / "windows")))


def take_standard_input_as_terminal():
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Wine:
    def __init__(self, home, programs=("eoftrim.exe", "eoftrim-each.exe", "keyboard_probe.exe",
                                       "lock_holder.exe", "launch.exe")):
        self.home = home
        self.user = None
        self.prefix_command = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            self.user = (nobody.pw_uid, nobody.pw_gid)
            self.prefix_command = ["setpriv", f"--reuid={nobody.pw_uid}",
                                   f"--regid={nobody.pw_gid}", "--clear-groups"]
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "TMPDIR": str(home),  # wine finds its server by the same TMPDIR
            "WINEPREFIX": str(home / "prefix"),
            "WINEDEBUG": "-all",
            "LANG": "C.UTF-8",
        }
        if "TZ" in os.environ:  # the local time wine reports is the one the test compares with
            self.env["TZ"] = os.environ["TZ"]
        (home / "prefix").mkdir()
        self.programs = home / "programs"
        self.programs.mkdir()
        for name in programs:
            shutil.copy(PROGRAMS / name, self.programs / name)
        self.give_away(home)

    def give_away(self, path):
        """Hands `path` and everything below it to the user that runs wine."""
        if self.user is None:
            return
        for entry in [path, *pathlib.Path(path).rglob("*")]:
            os.lchown(entry, *self.user)

    def command(self, program, args):
        return [*self.prefix_command, "wine", str(self.programs / program), *args]

    def quiet(self, *args):
        subprocess.run([*self.prefix_command, *args], env=self.env, cwd=self.home, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, start_new_session=True, timeout=120)

    def boot(self):
        # A persistent server first, or every run would start one; it must not hold our pipes.
        self.quiet("wineserver", "-p")
        self.quiet("wineboot", "-i")

    def stop(self):
        self.quiet("wineserver", "-k")

    def start(self, args, cwd, program="eoftrim.exe", **streams):
        self.give_away(cwd)
        return subprocess.Popen(self.command(program, args), env=self.env, cwd=cwd, **streams)

    def run(self, args, cwd, program="eoftrim.exe", stdin=subprocess.DEVNULL, env=None):
        """Runs without a terminal: there is no console, the screen is standard error.
        `env` adds to or replaces the session's variables."""
        self.give_away(cwd)
        done = subprocess.run(self.command(program, args), env={**self.env, **(env or {})},
                              cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True, timeout=60)
        return Result(done.returncode, done.stdout, done.stderr)

    def run_line(self, arguments, cwd, program="eoftrim.exe"):
        """Runs `program` with the raw command line `arguments` after its name, as it stands."""
        path = "Z:" + str(self.programs / program).replace("/", "\\")
        line = f'"{path}" {arguments}'
        return self.run([], cwd, "launch.exe", env={"EOFTRIM_COMMAND_LINE": line})

    def short_name(self, name, cwd):
        """The 8.3 name that wine gives `name` in `cwd` (GetShortPathName's answer)."""
        done = subprocess.run([*self.prefix_command, "winepath", "-s", name], env=self.env,
                              cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=True, start_new_session=True,
                              timeout=60)
        return done.stdout.decode().strip()


@pytest.fixture(scope="session")
def wine():
    home = pathlib.Path(tempfile.mkdtemp(prefix="eoftrim-wine-", dir="/tmp"))
    try:
        home.chmod(0o755)
        session = Wine(home)
        session.boot()
        try:
            yield session
        finally:
            session.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)


@pytest.fixture
def work(wine):
    """A fresh folder for one test, inside the session's folder."""
    (wine.home / "work").mkdir(exist_ok=True)
    path = pathlib.Path(tempfile.mkdtemp(dir=wine.home / "work"))
    path.chmod(0o755)
    return path


class Screen:
    """What a terminal shows of the console's output: wine re-renders each write with
    cursor-hiding escapes, erase-to-end and cursor moves, and CR CR LF for CR LF."""

    def __init__(self):
        self.lines = [[]]
        self.row = 0
        self.column = 0

    def put(self, c):
        line = self.lines[self.row]
        while len(line) < self.column:
            line.append(" ")
        if self.column < len(line):
            line[self.column] = c
        else:
            line.append(c)
        self.column += 1

    def feed(self, data):
        i = 0
        while i < len(data):
            c = data[i]
            i += 1
            if c == 0x1B and i < len(data) and data[i] == ord("["):
                end = i + 1
                while end < len(data) and not 0x40 <= data[end] <= 0x7E:
                    end += 1
                parameters, final = data[i + 1:end].decode(), chr(data[end])
                i = end + 1
                count = int(parameters) if parameters.isdigit() else 1
                if final == "K":
                    del self.lines[self.row][self.column:]
                elif final == "C":
                    self.column += count
                elif final == "D":
                    self.column = max(0, self.column - count)
                elif final not in "hl":
                    raise AssertionError(f"unexpected sequence {data[i - 1:]!r}")
            elif c == 0x0D:
                self.column = 0
            elif c == 0x0A:
                self.row += 1
                if self.row == len(self.lines):
                    self.lines.append([])
            elif c == 0x08:
                self.column = max(0, self.column - 1)
            else:
                self.put(chr(c))

    def text(self):
        return "\n".join("".join(line).rstrip() for line in self.lines)


class Terminal:
    """A program under wine on a pseudo-terminal: its console. Standard output goes to the
    terminal too, or to `stdout` (a file) when given."""

    def __init__(self, wine, args, cwd, program="eoftrim.exe", stdout=None):
        self.master, slave = os.openpty()
        self.raw = b""
        self.process = wine.start(args, cwd, program, stdin=slave,
                                  stdout=slave if stdout is None else stdout, stderr=slave,
                                  preexec_fn=take_standard_input_as_terminal)
        os.close(slave)

    def read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return None
        try:
            chunk = os.read(self.master, 4096)
        except OSError:  # EIO: the last holder of the terminal is gone
            return b""
        self.raw += chunk
        return chunk

    def shown(self):
        screen = Screen()
        screen.feed(self.raw)
        return screen.text()

    def expect(self, text, timeout=20):
        """Reads until the terminal shows `text`."""
        deadline = time.monotonic() + timeout
        while text not in self.shown():
            chunk = self.read(max(deadline - time.monotonic(), 0))
            if not chunk:
                raise AssertionError(f"waited for {text!r}, the terminal shows {self.shown()!r}")

    def type(self, keys, timeout=20):
        """Types `keys` once the console has put the terminal into raw mode, which wine does
        only some time after the program first waits for a key: keys typed before would be
        edited and echoed by the terminal itself."""
        deadline = time.monotonic() + timeout
        while termios.tcgetattr(self.master)[3] & termios.ICANON:
            assert time.monotonic() < deadline, "the console never took the terminal raw"
            time.sleep(0.02)
        os.write(self.master, keys)

    def finish(self, timeout=30):
        """Reads to the end; returns the exit status."""
        deadline = time.monotonic() + timeout
        while self.read(max(deadline - time.monotonic(), 0)):
            pass
        code = self.process.wait(timeout=timeout)
        os.close(self.master)
        return code
