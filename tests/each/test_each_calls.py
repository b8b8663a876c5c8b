"""The system calls eoftrim-each and eoftrim make on the file they treat, and the size that the
backend knows only while it holds the lease."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
from outcomes import DATA, Z  # noqa: E402
from stopped import TRACED_ENV, StoppedRun, append_at_once, lease_break_seconds  # noqa: E402

EACH = os.environ.get("EOFTRIM_EACH", str(ROOT / "build" / "eoftrim-each"))
EOFTRIM = os.environ.get("EOFTRIM", str(ROOT / "build" / "eoftrim"))
BLOCK = 8192

pytestmark = pytest.mark.skipif(not shutil.which("strace"), reason="strace is needed")


def trace(argv, log, cwd):
    subprocess.run(["strace", "-qq", "-o", str(log), *argv], cwd=cwd, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                   timeout=60, check=False, env=TRACED_ENV)
    return log.read_text().splitlines()


def calls_on(lines, name):
    """The names of the calls made on the file `name`, from its open to its close, with their
    indices in `lines`; glibc's fstat (the sanitizers' build) is a newfstatat."""
    calls = []
    fd = None
    for index, line in enumerate(lines):
        match = re.match(r"([a-z_0-9]+)\((.*)\)\s+= (-?\d+)", line)
        if not match:
            continue
        call, arguments, result = match.groups()
        call = "fstat" if call == "newfstatat" else call
        if fd is None:
            if call == "openat" and f'"{name}"' in arguments and int(result) >= 0:
                fd = result
                calls.append((call, index))
        elif arguments.split(",")[0] == fd:
            calls.append((call, index))
            if call == "close":
                break
    return calls


def names_of_calls_on(lines, name):
    return [call for call, _ in calls_on(lines, name)]


OPEN = ["openat", "flock", "fcntl"]


@pytest.mark.parametrize("options, content, calls, after", [
    # The identity's fstat gives the size; the guard's read holds the whole file.
    ([], DATA + Z, ["fstat", "pread64", "ftruncate", "close"], DATA),
    ([], DATA, ["fstat", "pread64", "close"], DATA),
    ([], b"", ["fstat", "pread64", "close"], b""),
    # A file of exactly one block is still read once.
    ([], b"x" * (BLOCK - 1) + Z, ["fstat", "pread64", "ftruncate", "close"], b"x" * (BLOCK - 1)),
    # A larger one: the guard's block, then the last byte.
    ([], b"x" * 20000 + Z, ["fstat", "pread64", "pread64", "ftruncate", "close"], b"x" * 20000),
    (["-a"], b"x" * 20000 + Z * 3, ["fstat", "pread64", "pread64", "ftruncate", "close"],
     b"x" * 20000),
    (["-b"], DATA + Z, ["fstat", "pread64", "ftruncate", "close"], DATA),
    (["-c"], DATA + Z, ["fstat", "pread64", "close"], DATA + Z),
    (["-k"], DATA + Z, ["fstat", "fstat", "pread64", "utimensat", "ftruncate", "utimensat",
                        "close"], DATA),
], ids=["cut", "no-marker", "empty", "one-block", "larger", "all", "binary-too", "check",
        "keep-date"])
def test_each_file_costs_only_the_calls_it_needs(tmp_path, options, content, calls, after):
    path = tmp_path / "file.txt"
    path.write_bytes(content)
    lines = trace([EACH, *options, "file.txt"], tmp_path / "trace", tmp_path)
    assert names_of_calls_on(lines, "file.txt") == OPEN + calls
    assert path.read_bytes() == after


def test_one_run_of_eoftrim_finds_the_end_once_and_reads_the_byte_where_it_is(tmp_path):
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)
    lines = trace([EOFTRIM, "file.txt"], tmp_path / "trace", tmp_path)
    assert names_of_calls_on(lines, "file.txt") == OPEN + ["lseek", "pread64", "ftruncate", "close"]
    assert path.read_bytes() == DATA


def stopped_at_identity(path, content, user=()):
    """eoftrim-each on `path`, stopped right after the fstat that identifies the file (its size
    learnt then). `path` holds `content` then; `user` runs it."""
    argv = [*user, EACH, path.name]
    # Which fstat that is: the front-end asks about its standard output before.
    path.write_bytes(content)
    lines = trace(argv, path.parent / "count", path.parent)
    at = next(index for call, index in calls_on(lines, path.name) if call == "fstat")
    stat = lines[at].split("(")[0]
    nth = sum(1 for line in lines[:at + 1] if line.startswith(stat + "("))
    path.write_bytes(content)
    return StoppedRun(argv, stat, nth, path.parent / "stops", cwd=path.parent, env=TRACED_ENV)


# Without the lease (not the file's owner) the size is asked again at the cut: a file that
# grew since its identity was read is not cut at its old end.
@pytest.mark.skipif(os.geteuid() != 0, reason="needs a file of another user")
def test_without_a_lease_a_file_that_grows_after_its_identity_is_left_alone():
    # In /tmp, where "nobody" may reach the file; the file is root's.
    with tempfile.TemporaryDirectory() as directory:
        os.chmod(directory, 0o755)
        path = pathlib.Path(directory) / "file.txt"
        path.write_bytes(b"")
        path.chmod(0o666)
        user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        stopped = stopped_at_identity(path, DATA + Z, user)
        assert append_at_once(path, b"\n")
        stopped.resume()
        code, stdout, _ = stopped.finish()
        assert (code, stdout) == (0, b"file.txt: No EOF marker found\n")
        assert path.read_bytes() == DATA + Z + b"\n"


# With the lease nothing can be appended while the run holds the file, so the size learnt with
# the identity still holds at the cut (no lseek above).
@pytest.mark.skipif(lease_break_seconds() < 10, reason="lease-break-time too short to stop a run")
def test_with_the_lease_nothing_is_appended_between_identity_and_cut(tmp_path):
    path = tmp_path / "file.txt"
    stopped = stopped_at_identity(path, DATA + Z)
    assert not append_at_once(path, b"\n"), "the file could be opened during the run"
    stopped.resume()
    code, stdout, _ = stopped.finish()
    assert (code, stdout) == (0, b"file.txt: EOF removed sucessfully\n")
    assert path.read_bytes() == DATA
