"""The program against other processes on the same file: runs that hold it, programs that
keep it open, and a program that appends to it while a run is between its check and its cut.
A run that waits for another holder gives up after 2 seconds with 20h."""

import contextlib
import fcntl
import mmap
import os
import shutil
import signal
import subprocess
import tempfile

import pytest

from conftest import PROGRAM, run
from outcomes import DATA, Z, Result, screen_of

REFUSED = screen_of("File not found", 0x20)
REMOVED = screen_of("EOF removed sucessfully", 0)
AS_ROOT = os.geteuid() == 0
needs_root = pytest.mark.skipif(not AS_ROOT, reason="needs root, to act as another user")


@pytest.fixture
def shared_dir():
    """A folder that the user "nobody" can reach (pytest's own are private)."""
    path = tempfile.mkdtemp(prefix="eoftrim-shared-", dir="/tmp")
    os.chmod(path, 0o755)
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def file_of_another_user(shared_dir, contents):
    """A file of root's that the group of "nobody" may write: nobody may not lease it."""
    path = os.path.join(shared_dir, "file.txt")
    with open(path, "wb") as f:
        f.write(contents)
    os.chown(path, 0, 65534)
    os.chmod(path, 0o664)
    return path


@contextlib.contextmanager
def opened(path, how):
    """The test process keeps `path` open in the way `how` names while the block runs."""
    if how == "mapping":
        with open(path, "rb") as f:
            mapping = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
        try:
            yield
        finally:
            mapping.close()
        return
    with open(path, "ab" if how == "appender" else "rb") as f:
        if how == "flock":
            fcntl.flock(f, fcntl.LOCK_EX)
        yield


@pytest.mark.parametrize("how", ["flock", "reader", "appender", "mapping"])
def test_a_file_held_open_elsewhere_makes_the_open_fail_in_the_end(tmp_path, how):
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)
    with opened(path, how):
        result = run([str(path)])
    assert (result.code, result.screen) == (0x20, REFUSED)
    assert path.read_bytes() == DATA + Z
    # Released, the same file is treated.
    assert run([str(path)]).screen == REMOVED


def test_an_appender_that_keeps_the_file_open_loses_nothing(tmp_path):
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)
    records = [b"record %d" % n + Z for n in range(3)]
    with open(path, "ab", buffering=0) as appender:
        for record in records:
            assert run([str(path)]).screen == REFUSED
            appender.write(record)
    assert path.read_bytes() == DATA + Z + b"".join(records)


@pytest.mark.parametrize("redirection", ["<", ">>"])
def test_the_file_as_the_runs_own_standard_input_or_output(tmp_path, redirection):
    # The run itself has the file open: no lease, and its footer is not cut off.
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)
    done = subprocess.run(["/bin/sh", "-c", f'exec "$0" "$1" {redirection}"$1"', PROGRAM,
                           str(path)], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          start_new_session=True, timeout=60)
    assert (done.returncode, done.stderr) == (0x20, REFUSED)
    assert path.read_bytes().startswith(DATA + Z)


@needs_root
@pytest.mark.parametrize("how, code, message, after", [
    # No lease for nobody: a reader does not stop the run.
    ("reader", 0, "EOF removed sucessfully", DATA),
    ("flock", 0x20, "File not found", DATA + Z),
])
def test_a_writable_file_of_another_user_is_locked_only(shared_dir, how, code, message, after):
    path = file_of_another_user(shared_dir, DATA + Z)
    with opened(path, how):
        result = run([path], prefix=["setpriv", "--reuid=nobody", "--regid=nogroup",
                                     "--clear-groups"])
    assert (result.code, result.screen) == (code, screen_of(message, code))
    with open(path, "rb") as f:
        assert f.read() == after


class StoppedRun:
    """A run stopped by strace right after it has positioned on the last byte of `path`: it
    holds the file, lock and lease as they are then, until `resume`."""

    def __init__(self, path, fifo, user=None):
        os.mkfifo(fifo)
        self.process = subprocess.Popen(
            ["strace", "-qq", "-o", str(fifo), *(["-u", user] if user else []),
             "-e", "trace=lseek", "-e", "inject=lseek:signal=SIGSTOP:when=1", PROGRAM,
             str(path)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True)
        self.log = open(fifo, "rb")  # blocks until strace has opened its end
        for line in self.log:
            if line.startswith(b"--- stopped by SIGSTOP"):
                return
        self.process.kill()
        raise AssertionError(f"the run was never stopped: {self.process.communicate()!r}")

    def resume(self):
        os.killpg(self.process.pid, signal.SIGCONT)

    def result(self):
        stdout, screen = self.process.communicate(timeout=60)
        self.log.close()
        return Result(self.process.returncode, stdout, screen)


def append_at_once(path, data):
    """Appends without waiting; returns False when the file cannot be opened now."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_NONBLOCK)
    except BlockingIOError:
        return False
    os.write(fd, data)
    os.close(fd)
    return True


@needs_root
def test_without_a_lease_a_file_that_grows_before_the_cut_is_left_alone(shared_dir):
    path = file_of_another_user(shared_dir, DATA + Z)
    stopped = StoppedRun(path, os.path.join(shared_dir, "trace"), user="nobody")
    assert append_at_once(path, b"\n")
    stopped.resume()
    result = stopped.result()
    assert (result.code, result.screen) == (0x19, screen_of("Invalid location", 0x19))
    with open(path, "rb") as f:
        assert f.read() == DATA + Z + b"\n"


def lease_break_seconds():
    with open("/proc/sys/fs/lease-break-time") as f:
        return int(f.read())


# The kernel takes a lease back after lease-break-time, even from a stopped run.
@pytest.mark.skipif(lease_break_seconds() < 10, reason="lease-break-time too short to stop a run")
def test_with_the_lease_an_append_lands_after_the_cut(tmp_path):
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)
    stopped = StoppedRun(path, tmp_path / "trace")
    assert not append_at_once(path, b"\n"), "the file could be opened during the run"
    stopped.resume()
    # This open waits while the run still holds the lease, which it drops after its cut.
    with open(path, "ab") as appender:
        appender.write(b"\n")
    result = stopped.result()
    assert (result.code, result.screen) == (0, REMOVED)
    assert path.read_bytes() == DATA + b"\n"
