"""Keyboard input on Linux, through a test program that reads a line, a number and a key."""

import os
import pathlib
import select
import signal
import subprocess
import termios
import time

import pytest

from conftest import ROOT, take_standard_input_as_terminal

PROBE = os.environ.get("KEYBOARD_PROBE", str(ROOT / "build" / "tests" / "keyboard_probe"))


# The session leader on the terminal, as a shell with job control would be: it starts the
# command in a process group of its own, in the foreground ("fg") or not ("bg"), writes the
# command's pid and then its wait status to descriptor `report`. With a leader beside it, the
# command's process group is not orphaned, so stop signals act on it as under a shell.
LEADER = """
import os, signal, subprocess, sys
job, report, command = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def own_group():
    os.setpgid(0, 0)
    if job == "fg":
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(0, os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
child = subprocess.Popen(command, preexec_fn=own_group)
os.write(report, b"%d\\n" % child.pid)
os.write(report, b"%d\\n" % child.wait())
"""


class Terminal:
    """The probe (or `command`) on a pseudo-terminal that is the controlling terminal and
    standard input of its session, started by a leader in the foreground or background."""

    def __init__(self, *args, job="fg", command=None):
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.seen = b""
        report, report_write = os.pipe()
        self.leader = subprocess.Popen(
            ["/usr/bin/python3", "-c", LEADER, job, str(report_write),
             *(command or [PROBE, *args])],
            stdin=self.slave,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            pass_fds=[report_write],
            preexec_fn=take_standard_input_as_terminal,
        )
        os.close(report_write)
        self.report = os.fdopen(report, "rb")
        self.pid = int(self.report_line())

    def report_line(self, timeout=10):
        ready, _, _ = select.select([self.report], [], [], timeout)
        if not ready:
            raise AssertionError(f"no report from the leader within {timeout} s; the probe is "
                                 f"{process_state(self.pid) if hasattr(self, 'pid') else '?'}")
        return self.report.readline()

    def expect(self, text, timeout=10):
        """Reads the terminal until `text` has appeared; returns what came before it."""
        deadline = time.monotonic() + timeout
        while text not in self.seen:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.master], [], [], max(left, 0))
            if not ready:
                raise AssertionError(f"waited for {text!r}, the terminal shows {self.seen!r}")
            self.seen += os.read(self.master, 4096)
        before, _, self.seen = self.seen.partition(text)
        return before

    def type(self, keys):
        os.write(self.master, keys)

    def signal(self, signal_number):
        os.kill(self.pid, signal_number)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def finish(self):
        try:
            code = int(self.report_line())
        except AssertionError:
            os.kill(self.pid, signal.SIGKILL)  # it hangs: end it, then fail
            raise
        finally:
            self.leader.communicate(timeout=10)
            self.report.close()
        after = self.settings()
        os.close(self.master)
        os.close(self.slave)
        return code, after

    def assert_ends_restored(self, code=0):
        """Waits for the end; the exit status is `code` and the terminal is as before."""
        assert self.finish() == (code, self.before)


def test_typed_line_number_and_key_with_echo_and_erase():
    terminal = Terminal()
    terminal.expect(b"Line? ")
    raw = terminal.settings()
    assert not raw[3] & (termios.ICANON | termios.ECHO)
    assert raw[3] & termios.ISIG, "Ctrl-C still interrupts"
    assert not raw[0] & termios.ICRNL

    terminal.type(b"12\x7f3\r")
    # The program's echo: 1, 2, then Backspace erases with BS, blank, BS.
    assert terminal.expect(b"line=[13] length=3") == b"12\b \b3\r\r\n"
    terminal.expect(b"Number? ")
    terminal.type(b"45\r")
    terminal.expect(b"number=45")
    terminal.expect(b"Key? ")
    terminal.type(b"\x1b[A")
    terminal.expect(b"key=4800")

    terminal.assert_ends_restored()


@pytest.mark.parametrize(
    "keys, word",
    [
        (b"a", "1E61"),
        (b"A", "1E41"),
        (b"7", "0837"),
        (b" ", "3920"),
        (b"\r", "1C0D"),
        (b"\x7f", "0E08"),
        (b"\x08", "0E08"),
        (b"\t", "0F09"),
        (b"\x01", "1E01"),  # Ctrl-A
        (b"\x04", "2004"),  # Ctrl-D: no end of input in raw mode
        (b"\x1b", "011B"),  # Esc alone
        (b"\x1b[B", "5000"),
        (b"\x1b[D", "4B00"),
        (b"\x1bOC", "4D00"),
        (b"\x1b[H", "4700"),
        (b"\x1b[4~", "4F00"),
        (b"\x1b[5~", "4900"),
        (b"\x1b[6~", "5100"),
        (b"\x1b[2~", "5200"),
        (b"\x1b[3~", "5300"),
        (b"\x1bOP", "3B00"),  # F1
        (b"\x1b[15~", "3F00"),  # F5
        (b"\x1b[21~", "4400"),  # F10
        (b"\n", "240A"),  # Ctrl-J: on the terminal Enter is CR
        # Sequences without a key here are dropped whole, however long.
        (b"\x1b[1;5Cq", "1071"),
        (b"\x1b[" + b"9" * 40 + b"~q", "1071"),
    ],
)
def test_key_words_of_a_us_pc_keyboard(keys, word):
    terminal = Terminal("key")
    terminal.expect(b"Key? ")
    terminal.type(keys)
    terminal.expect(b"key=" + word.encode())
    terminal.assert_ends_restored()


@pytest.mark.parametrize("how", ["sigterm", "ctrl-c"])
def test_terminal_is_restored_when_ended_by_a_signal(how):
    terminal = Terminal()
    terminal.expect(b"Line? ")
    assert terminal.settings() != terminal.before
    if how == "sigterm":
        terminal.signal(signal.SIGTERM)
        expected = -signal.SIGTERM
    else:
        terminal.type(b"\x03")
        expected = -signal.SIGINT
    terminal.assert_ends_restored(expected)


def test_without_a_terminal_keys_come_from_standard_input(tmp_path):
    keys = tmp_path / "keys.txt"
    keys.write_bytes(b"hello\n42\n")
    with open(keys, "rb") as stdin:
        done = subprocess.run([PROBE], stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True, timeout=10)
    assert done.returncode == 0
    screen = done.stderr
    assert b"line=[hello] length=6" in screen
    assert b"number=42" in screen
    # The input has ended: every further key is Enter, so nothing waits forever.
    assert b"key=1C0D" in screen


def test_without_a_terminal_crlf_is_one_enter(tmp_path):
    keys = tmp_path / "keys.txt"
    keys.write_bytes(b"ab\x7fc\r\n7\r\n\x1a")  # Ctrl-Z is a key here, not a stop
    with open(keys, "rb") as stdin:
        done = subprocess.run([PROBE], stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True, timeout=10)
    assert b"line=[ac] length=3" in done.stderr
    assert b"number=7" in done.stderr
    assert b"key=2C1A" in done.stderr


def process_state(pid):
    return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]


def wait_until(condition, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"{what} did not happen"
        time.sleep(0.01)


def test_ctrl_z_stops_with_the_terminal_restored_and_continues_raw():
    terminal = Terminal()
    terminal.expect(b"Line? ")
    raw = terminal.settings()
    terminal.type(b"\x1a")
    wait_until(lambda: process_state(terminal.pid) == "T", "the stop")
    assert terminal.settings() == terminal.before

    terminal.signal(signal.SIGCONT)
    wait_until(lambda: terminal.settings() == raw, "the return to raw mode")
    terminal.type(b"ok\r5\rq")
    terminal.expect(b"line=[ok] length=3")
    terminal.expect(b"key=1071")
    terminal.assert_ends_restored()


def test_started_in_the_background_a_kill_ends_it_with_the_terminal_as_it_was():
    # Its first change of the terminal stops it (SIGTTOU), as job control wants; a shell's
    # `kill %1` then sends SIGTERM and SIGCONT, and the restore must not stop it again.
    terminal = Terminal("key", job="bg")
    wait_until(lambda: process_state(terminal.pid) == "T", "the stop by SIGTTOU")
    terminal.signal(signal.SIGTERM)
    terminal.signal(signal.SIGCONT)
    terminal.assert_ends_restored(-signal.SIGTERM)


def ioctl_calls_of_a_key_run(tmp_path):
    """The ordinal of the last terminal change among the ioctl calls of `keyboard_probe key`."""
    log = tmp_path / "ioctl.log"
    terminal = Terminal(command=["strace", "-qq", "-o", str(log), "-e", "trace=ioctl",
                                 PROBE, "key"])
    terminal.expect(b"Key? ")
    terminal.type(b"q")
    terminal.assert_ends_restored()
    calls = [line for line in log.read_text().splitlines() if line.startswith("ioctl(")]
    changes = [n for n, line in enumerate(calls, 1) if "TCSETS" in line]
    assert len(changes) >= 2, calls
    return changes[-1]


def traced_probe(tracer):
    """The probe among the tracer's children (strace also starts short-lived test children)."""
    children = pathlib.Path(f"/proc/{tracer}/task/{tracer}/children").read_text().split()
    for pid in children:
        try:
            if pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0] == PROBE.encode():
                return int(pid)
        except FileNotFoundError:
            pass
    return None


def test_ctrl_z_right_after_the_last_restore_leaves_the_terminal_as_it_was(tmp_path):
    # SIGTSTP delivered with the restore at the end of the run, as a Ctrl-Z typed then would.
    nth = ioctl_calls_of_a_key_run(tmp_path)
    log = tmp_path / "stop.log"
    terminal = Terminal(command=["strace", "-o", str(log), "-e", "trace=ioctl",
                                 "-e", f"inject=ioctl:signal=SIGTSTP:when={nth}", PROBE, "key"])
    terminal.expect(b"Key? ")
    probe = traced_probe(terminal.pid)
    assert probe is not None
    terminal.type(b"q")
    # A traced process shows "t" at every system call; the tracer reports the real stop.
    wait_until(lambda: "stopped by SIGTSTP" in log.read_text(), "the stop")
    assert terminal.settings() == terminal.before
    os.kill(probe, signal.SIGCONT)
    terminal.assert_ends_restored()
