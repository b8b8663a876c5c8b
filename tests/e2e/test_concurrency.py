"""The program against other processes on the same file: runs that hold it, programs that
keep it open, and a program that appends to it while a run is between its check and its cut.
A run that waits for another holder gives up after 2 seconds with 20h."""

import contextlib
import fcntl
import mmap
import os
import shutil
import subprocess
import tempfile

import pytest

from conftest import PROGRAM, run
from outcomes import DATA, Z, Result, screen_of
from stopped import StoppedRun, append_at_once, lease_break_seconds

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


def stopped_at_last_byte(path, fifo, user=None):
    """A run stopped right after it has positioned on the last byte of `path`."""
    return StoppedRun([PROGRAM, str(path)], "lseek", 1, fifo, ["-u", user] if user else [])


def result_of(stopped):
    code, stdout, screen = stopped.finish()
    return Result(code, stdout, screen)


@needs_root
def test_without_a_lease_a_file_that_grows_before_the_cut_is_left_alone(shared_dir):
    path = file_of_another_user(shared_dir, DATA + Z)
    stopped = stopped_at_last_byte(path, os.path.join(shared_dir, "trace"), user="nobody")
    assert append_at_once(path, b"\n")
    stopped.resume()
    result = result_of(stopped)
    assert (result.code, result.screen) == (0x19, screen_of("Invalid location", 0x19))
    with open(path, "rb") as f:
        assert f.read() == DATA + Z + b"\n"


# The kernel takes a lease back after lease-break-time, even from a stopped run.
@pytest.mark.skipif(lease_break_seconds() < 10, reason="lease-break-time too short to stop a run")
def test_with_the_lease_an_append_lands_after_the_cut(tmp_path):
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)
    stopped = stopped_at_last_byte(path, tmp_path / "trace")
    assert not append_at_once(path, b"\n"), "the file could be opened during the run"
    stopped.resume()
    # This open waits while the run still holds the lease, which it drops after its cut.
    with open(path, "ab") as appender:
        appender.write(b"\n")
    result = result_of(stopped)
    assert (result.code, result.screen) == (0, REMOVED)
    assert path.read_bytes() == DATA + b"\n"
