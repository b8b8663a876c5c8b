"""eoftrim-each on real files: with -b the same as eoftrim file by file; its options, the
walk, the list of names, repeats, the report and its promise, the summary and the progress
line."""

import fcntl
import io
import os
import pathlib
import pty
import random
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import zipfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
from outcomes import DATA, EACH_OUTCOMES, FILE_OUTCOMES, VERSION, Z  # noqa: E402
from stopped import TRACED_ENV  # noqa: E402
EACH = os.environ.get("EOFTRIM_EACH", str(ROOT / "build" / "eoftrim-each"))
EOFTRIM = os.environ.get("EOFTRIM", str(ROOT / "build" / "eoftrim"))

HUGE = 2**32 + 1  # the last byte at 2**32: a position cut to 32 bits would empty the file
LONG_DIR = "d" * 100  # with a 60-byte name below it, the path is over 127 bytes
REMOVED = b"EOF removed sucessfully"
NO_MARKER = b"No EOF marker found"
BINARY = b"Skipped as binary"
REPEAT = b"Already treated in this run"
WAIT = 60  # seconds before a run that should have answered counts as hung


def as_unprivileged():
    """Root may write anything, so the programs run as "nobody" when the tests run as root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def run(argv, cwd=None, limit_files=None, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
        input=None):
    def child_setup():
        if limit_files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit_files, limit_files))

    if input is not None:
        stdin = None
    return subprocess.run(argv, cwd=cwd, stdin=stdin, stdout=stdout, input=input,
                          stderr=subprocess.PIPE, start_new_session=True,
                          preexec_fn=child_setup, timeout=120)


def summary(files, removed=0, without=0, binary=0, repeats=0, failed=0, found=None):
    first = b"%d with marker" % found if found is not None else b"%d removed" % removed
    return b"eoftrim-each: %d file%s: %s, %d without marker, %d skipped as binary, %d repeat%s, " \
           b"%d failed\n" % (files, b"" if files == 1 else b"s", first, without, binary, repeats,
                             b"" if repeats == 1 else b"s", failed)


# ---- With -b, file by file what eoftrim does --------------------------------------------

# name (bytes, relative to the fixture), how to make it, and for a name that eoftrim's command
# tail cannot carry, how eoftrim is shown the same file instead (the directory to run in and
# the name there, after renaming the file to it).
def regular(content):
    def make(path):
        path.write_bytes(content)
        path.chmod(0o666)
    return make


def sparse(path):
    with open(path, "wb") as f:
        f.write(b"head")
        f.seek(HUGE - 1)
        f.write(Z)
    path.chmod(0o666)


def read_only(path):
    path.write_bytes(DATA + Z)
    path.chmod(0o444)


def directory(path):
    path.mkdir()


def fifo(path):
    os.mkfifo(path)
    path.chmod(0o666)


def nothing(path):
    pass


CASES = [
    (b"marker.txt", regular(DATA + Z), None),
    (b"only-marker", regular(Z), None),
    (b"two-markers.txt", regular(DATA + Z + Z), None),
    (b"marker-before-lf.txt", regular(DATA + Z + b"\n"), None),
    (b"no-marker.txt", regular(DATA), None),
    (b"nul-and-marker", regular(b"\0" + DATA + Z), None),
    (b"empty", regular(b""), None),
    (b"missing.txt", nothing, None),
    (b"a-directory", directory, None),
    (b"read-only.txt", read_only, None),
    (b"fifo", fifo, None),
    (b"two words.txt", regular(DATA + Z), (b".", b"two-words.txt")),
    ("caf\u00e9-\u65e5\u672c.txt".encode() + b"\xff", regular(DATA + Z), None),
    (b"-n.txt", regular(DATA + Z), None),
    (LONG_DIR.encode() + b"/" + b"f" * 60, regular(DATA + Z), (LONG_DIR.encode(), b"f" * 60)),
    (b"huge.bin", sparse, None),
]


def state(path):
    """What a file holds, cheaply for the sparse one: its size and last bytes, or its type."""
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return "missing"
    if not os.path.isfile(path):
        return oct(info.st_mode)
    with open(path, "rb") as f:
        f.seek(max(0, info.st_size - 64))
        return (info.st_size, f.read())


def make_fixture(root):
    (root / LONG_DIR).mkdir()
    for name, make, _ in CASES:
        make(pathlib.Path(os.fsdecode(root)) / os.fsdecode(name))
    for path in [root, root / LONG_DIR]:
        path.chmod(0o755)


def parse_screen(screen):
    """eoftrim's screen (standard error without a terminal): the message, then XXH."""
    match = re.fullmatch(rb"(.*)\r\n([0-9A-F]{2})H", screen, re.S)
    assert match, screen
    return match.group(1), int(match.group(2), 16)


def parse_line(line):
    """One line of eoftrim-each after the name: the message and, after a failure, (XXh)."""
    match = re.fullmatch(rb"(.*?)(?: \(([0-9A-F]{2})h\))?", line, re.S)
    code = int(match.group(2), 16) if match.group(2) else 0
    assert code != 0 or match.group(2) is None, line  # a code of 0 is never shown
    return match.group(1), code


@pytest.fixture
def fixtures():
    # In /tmp, where "nobody" may reach the files.
    made = [pathlib.Path(tempfile.mkdtemp(prefix="eoftrim-each-", dir="/tmp")) for _ in "ab"]
    for root in made:
        make_fixture(root)
    yield made
    for root in made:
        shutil.rmtree(root)


def test_with_binary_the_same_outcomes_as_eoftrim_file_by_file(fixtures):
    each_root, one_root = fixtures
    names = [name for name, _, _ in CASES]

    done = run([*as_unprivileged(), EACH, "-b", "--", *names], cwd=each_root)

    lines = done.stdout.split(b"\n")
    assert lines[-1] == b"", done.stdout  # every line ends in LF
    lines = lines[:-1]
    assert len(lines) == len(names), done.stdout
    got = {}
    for name, line in zip(names, lines):
        assert line.startswith(name + b": "), (name, line)
        got[name] = parse_line(line[len(name) + 2:])

    expected = {}
    for name, _, carrier in CASES:
        cwd, word = one_root, name
        if carrier is not None:
            cwd = one_root / os.fsdecode(carrier[0])
            word = carrier[1]
            os.rename(one_root / os.fsdecode(name), cwd / os.fsdecode(word))
        one = run([*as_unprivileged(), EOFTRIM, word], cwd=cwd)
        expected[name] = parse_screen(one.stderr)
        assert expected[name][1] == one.returncode
        if carrier is not None:
            os.rename(cwd / os.fsdecode(word), one_root / os.fsdecode(name))
    # The one line that differs on purpose: an empty file has no marker, it is no failure.
    assert expected[b"empty"] == (b"Invalid location", 0x19)
    expected[b"empty"] = (NO_MARKER, 0)

    for name in names:
        assert got[name] == expected[name], name
        where = os.fsdecode(name)
        assert state(each_root / where) == state(one_root / where), name

    # The table reaches every outcome that can be set up from outside.
    messages = {message for message, _ in got.values()}
    assert messages == {REMOVED, NO_MARKER, b"Invalid location", b"File not found"}, messages
    assert state(each_root / "huge.bin")[0] == HUGE - 1

    codes = [code for _, code in expected.values()]
    removed = sum(1 for message, _ in got.values() if message == REMOVED)
    assert done.returncode == 1
    assert done.stderr == summary(len(names), removed=removed,
                                  without=len(names) - removed - sum(map(bool, codes)),
                                  failed=sum(map(bool, codes)))


@pytest.mark.parametrize("before, message, code, after", [
    pytest.param(*case.values, id=case.id) for case in FILE_OUTCOMES])
def test_with_binary_one_runs_outcome_as_eoftrims(tmp_path, request, before, message, code,
                                                  after):
    message, code = EACH_OUTCOMES.get(request.node.callspec.id, (message, code))
    (tmp_path / "f").write_bytes(before)
    done = run([EACH, "-b", "f"], cwd=tmp_path)
    shown = b" (%02Xh)" % code if code else b""
    assert done.stdout == b"f: " + message.encode() + shown + b"\n"
    assert (tmp_path / "f").read_bytes() == after


# ---- Options ------------------------------------------------------------------------------

TEXT = b"x" * 100 + b"\r\n"
CPM = (b"A CP/M text file\r\n" * 17)[:300]  # padded with 1Ah to its 128-byte record: 384
assert len(CPM) == 300

# options, the file before, its line, the file after, the exit status
OPTION_CASES = [
    pytest.param([], DATA + Z + Z, REMOVED, DATA + Z, 0, id="one-marker-a-run"),
    pytest.param(["-a"], DATA + Z * 3, REMOVED + b", 3 markers", DATA, 0, id="all"),
    pytest.param(["--all"], Z, REMOVED + b", 1 marker", b"", 0, id="all-only-marker"),
    pytest.param(["-a"], DATA + Z + b"\n", NO_MARKER, DATA + Z + b"\n", 0, id="all-before-lf"),
    pytest.param(["-a"], CPM + Z * 84, REMOVED + b", 84 markers", CPM, 0, id="cpm-padding"),
    # Longer than the block read back at a time, and than the guard's block.
    pytest.param(["-a"], TEXT + Z * 20000, REMOVED + b", 20000 markers", TEXT, 0,
                 id="all-over-blocks"),
    pytest.param(["-a"], Z * 20000, REMOVED + b", 20000 markers", b"", 0, id="all-markers"),
    pytest.param(["-a", "-b"], b"\0" * 9000 + Z * 9000, REMOVED + b", 9000 markers",
                 b"\0" * 9000, 0, id="all-binary"),
    pytest.param(["-c"], DATA + Z, b"EOF marker found", DATA + Z, 1, id="check"),
    pytest.param(["--check"], DATA, NO_MARKER, DATA, 0, id="check-no-marker"),
    pytest.param(["-c", "-a"], DATA + Z * 2, b"EOF marker found, 2 markers", DATA + Z * 2, 1,
                 id="check-all"),
    pytest.param(["-ca"], TEXT + Z * 9000, b"EOF marker found, 9000 markers", TEXT + Z * 9000,
                 1, id="check-all-clustered"),
    pytest.param([], b"", NO_MARKER, b"", 0, id="empty"),
    pytest.param(["-q"], DATA + Z, REMOVED, DATA, 0, id="quiet-removed"),
    pytest.param(["-q"], DATA, None, DATA, 0, id="quiet-no-marker"),
    pytest.param(["-q"], b"\0" + Z, None, b"\0" + Z, 0, id="quiet-binary"),
    pytest.param(["-q", "-c"], DATA + Z, b"EOF marker found", DATA + Z, 1, id="quiet-check"),
]


@pytest.mark.parametrize("options, before, line, after, status", OPTION_CASES)
def test_options(tmp_path, options, before, line, after, status):
    (tmp_path / "f").write_bytes(before)
    done = run([EACH, *options, "--", "f"], cwd=tmp_path)
    assert done.stdout == (b"f: " + line + b"\n" if line is not None else b"")
    assert (tmp_path / "f").read_bytes() == after
    assert done.returncode == status


def dbase_table():
    """A dBASE III table: its header, one field, two records, and the 1Ah that ends it."""
    fields = struct.pack("<11sc4xBB14x", b"NAME", b"C", 10, 0)
    records = b" Ada       " + b" Grace     "
    header = struct.pack("<B3BIHH20x", 0x03, 90, 8, 1, 2, 32 + len(fields) + 1, 11)
    return header + fields + b"\r" + records + Z


def mz_program():
    """An MZ executable: a header of one paragraph group, and a little code."""
    code = b"\xb4\x4c\xcd\x21"  # mov ah,4Ch; int 21h
    header = struct.pack("<2s13H", b"MZ", 32 + len(code), 1, 0, 2, 0, 0xFFFF, 0, 0xB8, 0, 0, 0,
                         0x1C, 0)
    return header + b"\0" * (32 - len(header)) + code + Z


def zip_archive():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("readme.txt", "hello")
    return buffer.getvalue() + Z


DOS_TEXT = b"Dear Sir,\r\nthank you for your letter.\r\n"

# The file, what a run does to it by default, and with -b.
KINDS_OF_FILE = [
    pytest.param(dbase_table(), BINARY, REMOVED, id="dbase"),
    pytest.param(mz_program(), BINARY, REMOVED, id="mz"),
    pytest.param(zip_archive(), BINARY, REMOVED, id="zip"),
    pytest.param(DOS_TEXT + Z, REMOVED, REMOVED, id="dos-text"),
    pytest.param(DOS_TEXT, NO_MARKER, NO_MARKER, id="dos-text-no-marker"),
    # The NUL counts only within the first 8 KiB.
    pytest.param(b"a" * 8192 + b"\0" + Z, REMOVED, REMOVED, id="nul-after-8k"),
    pytest.param(b"a" * 8191 + b"\0" + Z, BINARY, REMOVED, id="nul-at-8k"),
]


@pytest.mark.parametrize("binary", [False, True], ids=["spared", "with-b"])
@pytest.mark.parametrize("content, by_default, with_b", KINDS_OF_FILE)
def test_binary_files_spared_by_default(tmp_path, content, by_default, with_b, binary):
    (tmp_path / "f").write_bytes(content)
    line = with_b if binary else by_default
    done = run([EACH, *(["-b"] if binary else []), "f"], cwd=tmp_path)
    assert (done.returncode, done.stdout) == (0, b"f: " + line + b"\n")
    expected = content[:-1] if line == REMOVED else content
    assert (tmp_path / "f").read_bytes() == expected


def times(path):
    info = os.stat(path)
    return info.st_atime_ns, info.st_mtime_ns


OLD = (631152000_123456789, 631152000_987654321)  # 1990, to the nanosecond: atime, mtime


@pytest.mark.parametrize("options", [["-k"], ["--keep-date", "-a"], []],
                         ids=["k", "k-all", "without"])
def test_dates_kept_to_the_nanosecond(tmp_path, options):
    cut, kept = tmp_path / "cut", tmp_path / "kept"
    cut.write_bytes(DATA + Z * 2)
    kept.write_bytes(DATA)
    for path in (cut, kept):
        os.utime(path, ns=OLD)
    changed_before = os.stat(kept).st_ctime_ns

    done = run([EACH, *options, "cut", "kept"], cwd=tmp_path)

    # Asked before the test reads the files, which may move their access times.
    cut_times, kept_times = times(cut), times(kept)
    assert done.returncode == 0
    assert cut.read_bytes() == (DATA if "-a" in options else DATA + Z)
    if options:
        assert cut_times == OLD
    else:
        assert cut_times[1] != OLD[1]
    # A file that is not cut is not touched, its change time included (its access time is
    # the file system's: reading it may move it).
    assert kept_times[1] == OLD[1]
    assert os.stat(kept).st_ctime_ns == changed_before


@pytest.mark.skipif(os.geteuid() != 0, reason="needs a file of another user")
def test_a_file_whose_dates_cannot_be_set_is_not_cut_with_k(tmp_path):
    # Writable by "nobody", who may not set its times: not its owner.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="eoftrim-each-", dir="/tmp"))
    try:
        path = folder / "f"
        path.write_bytes(DATA + Z)
        path.chmod(0o666)
        folder.chmod(0o755)
        os.utime(path, ns=OLD)
        done = run([*as_unprivileged(), EACH, "-k", "f"], cwd=folder)
        assert done.stdout == b"f: Cannot keep the date (05h)\n"
        assert done.returncode == 1
        assert times(path)[1] == OLD[1]
        assert path.read_bytes() == DATA + Z
    finally:
        shutil.rmtree(folder)


def test_one_file_named_several_ways_is_treated_once(tmp_path):
    (tmp_path / "data").write_bytes(b"DATA" + Z * 3)
    os.link(tmp_path / "data", tmp_path / "hard")
    os.symlink("data", tmp_path / "soft")
    (tmp_path / "other").write_bytes(DATA + Z)

    done = run([EACH, "data", "hard", "soft", "data", "other"], cwd=tmp_path)

    assert done.stdout == (b"data: " + REMOVED + b"\n" + b"hard: " + REPEAT + b"\n" +
                           b"soft: " + REPEAT + b"\n" + b"data: " + REPEAT + b"\n" +
                           b"other: " + REMOVED + b"\n")
    assert (tmp_path / "data").read_bytes() == b"DATA" + Z * 2
    assert (done.returncode, done.stderr) == (0, summary(5, removed=2, repeats=3))


@pytest.mark.parametrize("argv", [["data", "missing"], ["--bogus"], ["--files0-from=missing"]])
def test_each_line_on_standard_error_is_one_write(tmp_path, argv):
    # Runs that share standard error (xargs -P) must not interleave within a line.
    (tmp_path / "data").write_bytes(DATA + Z)
    trace = tmp_path / "trace"
    done = subprocess.run(["strace", "-qq", "-o", str(trace), "-e", "trace=write", EACH, *argv],
                          cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT)
    writes = [line for line in trace.read_text().splitlines() if line.startswith("write(2,")]
    assert done.stderr.count(b"\n") == len(writes) > 0


def link_kind():
    kind = pathlib.Path(EACH).parent / "link-kind.txt"
    return kind.read_text().strip() if kind.exists() else ""


@pytest.mark.skipif(os.environ.get("EOFTRIM_SANITIZED") == "1" or "musl" not in link_kind(),
                    reason="musl allocates nothing before main, and only as the program asks")
def test_file_left_alone_for_want_of_memory_is_a_failure_not_a_repeat(tmp_path):
    (tmp_path / "data").write_bytes(DATA + Z)
    done = subprocess.run(
        ["strace", "-qq", "-o", "/dev/null", "-e", "trace=mmap,brk",
         "-e", "inject=mmap,brk:error=ENOMEM", EACH, "data"],
        cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)
    assert done.stdout == b"data: Cannot identify file (08h)\n"
    assert done.stderr == b"eoftrim-each: out of memory, stopped\n" + summary(1, failed=1)
    assert done.returncode == 1
    assert (tmp_path / "data").read_bytes() == DATA + Z


def test_summary_counts_every_kind(tmp_path):
    for name, content in [("removed", DATA + Z), ("without", DATA), ("empty", b""),
                          ("binary", b"\0" + Z)]:
        (tmp_path / name).write_bytes(content)
    done = run([EACH, "-q", "removed", "without", "empty", "binary", "removed", "missing"],
               cwd=tmp_path)
    assert done.stdout == b"removed: " + REMOVED + b"\nmissing: File not found (02h)\n"
    assert done.returncode == 1
    assert done.stderr == summary(6, removed=1, without=2, binary=1, repeats=1, failed=1)


def test_options_end_at_the_first_name(tmp_path):
    for name in ["a", "-c", "--all"]:
        (tmp_path / name).write_bytes(DATA + Z * 2)
    done = run([EACH, "a", "-c", "--all"], cwd=tmp_path)
    assert done.returncode == 0
    assert done.stdout == b"a: %s\n-c: %s\n--all: %s\n" % (REMOVED, REMOVED, REMOVED)
    done = run([EACH, "--", "-c"], cwd=tmp_path)
    assert done.stdout == b"-c: " + REMOVED + b"\n"


# The arguments and what the one line says is wrong.
USAGE_ERRORS = [
    pytest.param([], b"no file named", id="no-name"),
    pytest.param(["--"], b"no file named", id="only-dashes"),
    pytest.param(["-x", "f"], b"unknown option '-x'", id="unknown-short"),
    pytest.param(["-ax", "f"], b"unknown option '-x'", id="unknown-in-cluster"),
    pytest.param(["--bogus", "f"], b"unknown option '--bogus'", id="unknown-long"),
    pytest.param(["--check=yes", "f"], b"no value allowed for '--check=yes'", id="value"),
    pytest.param(["--files0-from"], b"missing value of '--files0-from'", id="missing-value"),
    pytest.param(["--files0-from=list", "f"], b"file names given with --files0-from",
                 id="list-and-names"),
    pytest.param(["-j"], b"missing value of '-j'", id="jobs-missing"),
    pytest.param(["--jobs"], b"missing value of '--jobs'", id="jobs-long-missing"),
    pytest.param(["-j", "x", "f"], b"invalid number of jobs 'x'", id="jobs-word"),
    pytest.param(["-j-1", "f"], b"invalid number of jobs '-1'", id="jobs-negative"),
    pytest.param(["--jobs=", "f"], b"invalid number of jobs ''", id="jobs-empty"),
    pytest.param(["--jobs=2x", "f"], b"invalid number of jobs '2x'", id="jobs-trailing"),
    pytest.param(["-j", "1025", "f"], b"invalid number of jobs '1025'", id="jobs-too-many"),
    pytest.param(["-j", "99999999999999999999", "f"], b"invalid number of jobs", id="jobs-huge"),
]


@pytest.mark.parametrize("argv, problem", USAGE_ERRORS)
def test_usage_errors(tmp_path, argv, problem):
    (tmp_path / "f").write_bytes(DATA + Z)
    done = run([EACH, *argv], cwd=tmp_path)
    assert (done.returncode, done.stdout) == (2, b"")
    assert re.fullmatch(rb"eoftrim-each: (.*); usage: eoftrim-each .*\n", done.stderr)
    assert problem in done.stderr
    assert (tmp_path / "f").read_bytes() == DATA + Z


def test_help_and_version(tmp_path):
    (tmp_path / "f").write_bytes(DATA + Z)
    for argv in (["-h"], ["--help"], ["--he", "f"]):
        done = run([EACH, *argv], cwd=tmp_path)
        assert (done.returncode, done.stderr) == (0, b"")
        assert done.stdout.startswith(b"Usage: eoftrim-each [OPTION]... [--] FILE...\n")
        for option in [b"--check", b"--all", b"--keep-date", b"--binary", b"--recursive",
                       b"--quiet", b"--files0-from=F", b"--jobs=N", b"--version"]:
            assert option in done.stdout
    done = run([EACH, "--version"], cwd=tmp_path)
    assert (done.returncode, done.stdout) == (0, b"eoftrim-each " + VERSION + b"\n")
    assert (tmp_path / "f").read_bytes() == DATA + Z


# ---- Names from a list --------------------------------------------------------------------

NAMES = ["new\nline.txt", "two words.txt", "plain.txt"]


@pytest.mark.parametrize("source", ["file", "stdin"])
def test_files0_from(tmp_path, source):
    for name in NAMES:
        (tmp_path / name).write_bytes(DATA + Z)
    # An empty name is a failure of its own, not the end; the last NUL may be missing.
    listed = b"\0".join(name.encode() for name in NAMES[:2]) + b"\0\0" + NAMES[2].encode()
    if source == "file":
        (tmp_path / "list").write_bytes(listed)
        done = run([EACH, "--files0-from", "list"], cwd=tmp_path)
    else:
        done = run([EACH, "--files0-from=-"], cwd=tmp_path, input=listed)

    assert done.stdout == (b"new\\x0Aline.txt: %s\ntwo words.txt: %s\n: File not found (02h)\n"
                           b"plain.txt: %s\n" % (REMOVED, REMOVED, REMOVED))
    assert all((tmp_path / name).read_bytes() == DATA for name in NAMES)
    assert (done.returncode, done.stderr) == (1, summary(4, removed=3, failed=1))


# ---- The walk -----------------------------------------------------------------------------

def test_recursive_walk():
    # In /tmp, so that "nobody" may walk it; "locked" is a folder it may not read.
    root = pathlib.Path(tempfile.mkdtemp(prefix="eoftrim-each-", dir="/tmp"))
    try:
        tree = root / "tree"
        for folder in ["tree/a", "tree/a/deep", "tree/locked"]:
            (root / folder).mkdir(parents=True)
        files = ["tree/B.txt", "tree/a/deep/x.txt", "tree/a/z.bin", "tree/a b.txt",
                 "tree/a.txt", "tree/locked/hidden.txt"]
        for name in files:
            (root / name).write_bytes(b"\0" + Z if name.endswith(".bin") else DATA + Z)
        (root / "tree/a.txt").write_bytes(DATA)
        os.symlink("..", tree / "a" / "loop")
        os.symlink("../B.txt", tree / "a" / "link.txt")
        os.mkfifo(tree / "a" / "fifo")
        for folder, folders, names in os.walk(root):
            for name in folders + names:
                path = pathlib.Path(folder) / name
                if not path.is_symlink():
                    path.chmod(0o777 if path.is_dir() else 0o666)
        root.chmod(0o755)
        (tree / "locked").chmod(0)

        done = run([*as_unprivileged(), EACH, "-r", "--", "tree"], cwd=root)
        assert done.stdout == (
            b"tree/B.txt: %s\n"
            b"tree/a/deep/x.txt: %s\n"
            b"tree/a/z.bin: %s\n"
            b"tree/a b.txt: %s\n"
            b"tree/a.txt: %s\n"
            b"tree/locked: Cannot read directory (05h)\n" % (REMOVED, REMOVED, BINARY, REMOVED,
                                                             NO_MARKER))
        assert done.stderr == summary(6, removed=3, without=1, binary=1, failed=1)
        assert done.returncode == 1

        # The same tree again: nothing left to change.
        check = run([*as_unprivileged(), EACH, "-r", "-c", "-q", "tree/"], cwd=root)
        assert (check.returncode, check.stdout) == (1, b"tree/locked: Cannot read directory "
                                                       b"(05h)\n")
        (tree / "locked").chmod(0o777)
        check = run([*as_unprivileged(), EACH, "-rcq", "tree"], cwd=root)
        assert (check.returncode, check.stdout) == (1, b"tree/locked/hidden.txt: EOF marker "
                                                       b"found\n")
        assert (tree / "locked/hidden.txt").read_bytes() == DATA + Z
    finally:
        (root / "tree/locked").chmod(0o777)
        shutil.rmtree(root)


def test_walk_entry_that_cannot_be_examined_fails():
    # A folder "nobody" may list but not search: its names are known, its files out of reach.
    root = pathlib.Path(tempfile.mkdtemp(prefix="eoftrim-each-", dir="/tmp"))
    try:
        (root / "tree" / "listed").mkdir(parents=True)
        for name in ["tree/listed/f.txt", "tree/z.txt"]:
            (root / name).write_bytes(DATA + Z)
            (root / name).chmod(0o666)
        for folder in [root, root / "tree"]:
            folder.chmod(0o777)
        (root / "tree" / "listed").chmod(0o444)
        done = run([*as_unprivileged(), EACH, "-r", "--", "tree"], cwd=root)
        assert done.stdout == b"tree/listed/f.txt: File not found (05h)\ntree/z.txt: %s\n" % REMOVED
        assert (done.returncode, done.stderr) == (1, summary(2, removed=1, failed=1))
    finally:
        (root / "tree" / "listed").chmod(0o777)
        shutil.rmtree(root)


def test_named_directory_without_r_fails_as_before(tmp_path):
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "f").write_bytes(DATA + Z)
    done = run([EACH, "d"], cwd=tmp_path)
    assert (done.returncode, done.stdout) == (1, b"d: File not found (05h)\n")
    assert (tmp_path / "d" / "f").read_bytes() == DATA + Z


# ---- The report and its promise --------------------------------------------------------

def read_line(stream, deadline=WAIT):
    """One line from a pipe, or a failure when none comes: the run must have written it."""
    ready, _, _ = select.select([stream], [], [], deadline)
    assert ready, "no line came"
    return stream.readline()


def gated_run(tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, options=()):
    """A run that takes its names from a pipe the test holds: it treats a name only once the
    test has written it, and waits for the next one."""
    return subprocess.Popen([EACH, *options, "--files0-from=-"], cwd=tmp_path,
                            stdin=subprocess.PIPE, stdout=stdout, stderr=stderr,
                            start_new_session=True)


def test_each_line_goes_out_before_the_next_file(tmp_path):
    for name in "ab":
        (tmp_path / name).write_bytes(DATA + Z)
    proc = gated_run(tmp_path)
    try:
        for name in "ab":
            proc.stdin.write(name.encode() + b"\0")
            proc.stdin.flush()
            assert read_line(proc.stdout) == name.encode() + b": " + REMOVED + b"\n"
        proc.stdin.close()
        assert proc.wait(timeout=WAIT) == 0
    finally:
        proc.kill()
        proc.wait()


@pytest.mark.parametrize("stdout", ["pipe", "file"])
@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=["INT", "TERM", "HUP"])
def test_a_signal_stops_the_run_between_files_with_everything_written(tmp_path, number, stdout):
    for name in "ab":
        (tmp_path / name).write_bytes(DATA + Z)
    report = tmp_path / "report"
    with open(report, "wb") as out:
        proc = gated_run(tmp_path, stdout=subprocess.PIPE if stdout == "pipe" else out)
    try:
        proc.stdin.write(b"a\0")
        proc.stdin.flush()
        if stdout == "pipe":
            assert read_line(proc.stdout) == b"a: " + REMOVED + b"\n"
        else:
            # The lines wait in the run; the file it cut shows how far it got.
            while (tmp_path / "a").read_bytes() != DATA:
                select.select([], [], [], 0.01)
        proc.send_signal(number)
        _, err = proc.communicate(b"b\0", timeout=WAIT)
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 128 + number
    name = signal.Signals(number).name.encode()
    assert err == b"eoftrim-each: stopped by %s after 1 of 1 names; " % name + \
        summary(1, removed=1)[len(b"eoftrim-each: "):]
    if stdout == "file":
        assert report.read_bytes() == b"a: " + REMOVED + b"\n"
    assert (tmp_path / "b").read_bytes() == DATA + Z


def test_no_file_is_treated_after_the_report_failed(tmp_path):
    names = ["a", "b", "c"]
    for name in names:
        (tmp_path / name).write_bytes(DATA + Z)
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        done = run([EACH, *names], cwd=tmp_path, stdout=write_end)
    finally:
        os.close(write_end)

    assert done.returncode == 1  # not killed by SIGPIPE
    assert done.stderr == b"eoftrim-each: cannot write to standard output, stopped after 1 of " \
                          b"3 names; " + summary(1, removed=1)[len(b"eoftrim-each: "):]
    assert [(tmp_path / name).read_bytes() for name in names] == [DATA, DATA + Z, DATA + Z]


def test_a_full_non_blocking_output_is_waited_for(tmp_path):
    (tmp_path / "a").write_bytes(DATA + Z)
    read_end, write_end, filled = filled_pipe(blocking=False)
    with open(read_end, "rb", buffering=0) as reader:
        try:
            proc = subprocess.Popen([EACH, "a"], cwd=tmp_path, stdout=write_end,
                                    stderr=subprocess.PIPE, start_new_session=True)
        finally:
            os.close(write_end)
        # The run meets a full pipe; the line must come after the filling, not be dropped.
        got = b""
        while not got.endswith(b"\n"):
            chunk = reader.read(65536)
            assert chunk, "the line never came"
            got += chunk
        assert got == b"." * filled + b"a: " + REMOVED + b"\n"
        assert proc.wait(timeout=WAIT) == 0
        assert proc.stderr.read() == summary(1, removed=1)


# ---- The progress line --------------------------------------------------------------------

def test_progress_line_on_a_terminal(tmp_path):
    (tmp_path / "a").write_bytes(DATA + Z)
    master, slave = pty.openpty()
    try:
        proc = gated_run(tmp_path, stderr=slave)
    finally:
        os.close(slave)
    seen = b""
    try:
        proc.stdin.write(b"a\0")
        proc.stdin.flush()
        assert read_line(proc.stdout) == b"a: " + REMOVED + b"\n"
        # Held on its list, the run shows how far it got once it has lasted a second.
        progress = b"\reoftrim-each: 1 done, 1 removed, 0 failed\x1b[K"
        while progress not in seen:
            ready, _, _ = select.select([master], [], [], WAIT)
            assert ready, seen
            seen += os.read(master, 4096)
        proc.stdin.close()
        assert proc.wait(timeout=WAIT) == 0
        while True:
            ready, _, _ = select.select([master], [], [], 0)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the last holder of the terminal is gone
                break
            if not chunk:
                break
            seen += chunk
    finally:
        proc.kill()
        proc.wait()
        os.close(master)
    # Erased at the end, before the summary; never more than the progress itself.
    assert seen.endswith(b"\r\x1b[K" + summary(1, removed=1).replace(b"\n", b"\r\n"))
    assert set(re.findall(rb"\r[^\r\x1b]*\x1b\[K", seen)) <= {progress, b"\r\x1b[K"}


def read_terminal(master):
    """Everything a terminal shows until its last writer is gone."""
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: no process holds the terminal any more
            return seen
        if not chunk:
            return seen
        seen += chunk


def test_progress_line_of_a_run_held_by_a_locked_file(tmp_path):
    for name in "abc":
        (tmp_path / name).write_bytes(DATA + Z)
    master, slave = pty.openpty()
    with open(tmp_path / "b", "rb") as held:
        # Held through the run: b's open waits out its bounded 2 seconds, longer than the
        # second after which the progress line shows, and fails.
        fcntl.flock(held, fcntl.LOCK_EX)
        try:
            proc = subprocess.Popen([EACH, "a", "b", "c"], cwd=tmp_path,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=slave, start_new_session=True)
        finally:
            os.close(slave)
        try:
            out, _ = proc.communicate(timeout=WAIT)
            seen = read_terminal(master)
        finally:
            proc.kill()
            proc.wait()
            os.close(master)
    assert out == b"a: %s\nb: File not found (20h)\nc: %s\n" % (REMOVED, REMOVED)
    assert b"\reoftrim-each: 2 done, 1 removed, 1 failed\x1b[K" in seen
    assert seen.endswith(b"\r\x1b[K" + summary(3, removed=2, failed=1).replace(b"\n", b"\r\n"))


@pytest.mark.skipif(os.environ.get("EOFTRIM_SANITIZED") == "1",
                    reason="the sanitizer runtime sets timers of its own")
@pytest.mark.parametrize("where", ["both-terminals", "stderr-not-terminal"])
def test_no_progress_line_otherwise(tmp_path, where):
    # Whether the line would be drawn is settled at the start: no timer is ever armed.
    (tmp_path / "a").write_bytes(DATA + Z)
    master, slave = pty.openpty()
    try:
        trace = tmp_path / "trace"
        done = subprocess.run(
            ["strace", "-qq", "-o", str(trace), "-e", "trace=setitimer,timer_create", EACH, "a"],
            cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=slave,
            stderr=slave if where == "both-terminals" else subprocess.PIPE, timeout=WAIT)
    finally:
        os.close(slave)
        os.close(master)
    assert done.returncode == 0
    assert (tmp_path / "a").read_bytes() == DATA
    assert trace.read_text() == ""


# ---- Descriptors and standard descriptors -------------------------------------------------

# Outcomes after which a file was open (no marker, empty) among those where none was.
KINDS = [
    ("marker", DATA + Z, REMOVED),
    ("no-marker", DATA, NO_MARKER),
    ("empty", b"", NO_MARKER),
    ("missing", None, b"File not found (02h)"),
    ("directory", "dir", b"File not found (05h)"),
]


# 64 as a user might set it; 4 leaves exactly one descriptor for the run, so that a single
# leaked one shows.
@pytest.mark.parametrize("limit", [64, 4])
def test_thousands_of_files_within_few_descriptors(tmp_path, limit):
    names, expected = [], []
    for i in range(1000):
        kind, content, line = KINDS[i % len(KINDS)]
        name = f"{i:04}-{kind}"
        if content == "dir":
            (tmp_path / name).mkdir()
        elif content is not None:
            (tmp_path / name).write_bytes(content)
        names.append(name)
        expected.append(name.encode() + b": " + line)

    done = run([EACH, *names], cwd=tmp_path, limit_files=limit)

    # A leaked descriptor would show as "File not found (04h)" within the first `limit` files.
    assert done.stdout.split(b"\n")[:-1] == expected
    assert done.stderr == summary(1000, removed=200, without=400, failed=400)


@pytest.mark.parametrize("closed", [(1,), (0, 1, 2)], ids=["stdout", "all-three"])
def test_closed_standard_descriptors_never_take_a_file(tmp_path, closed):
    # The run's file must not become standard output, or the lines would land in it.
    (tmp_path / "no-marker.txt").write_bytes(DATA)
    (tmp_path / "marker.txt").write_bytes(DATA + Z)

    def child_setup():
        for fd in closed:
            os.close(fd)

    done = subprocess.run([EACH, "no-marker.txt", "marker.txt", "no-marker.txt"], cwd=tmp_path,
                          preexec_fn=child_setup, timeout=60)

    assert done.returncode == 0
    assert (tmp_path / "no-marker.txt").read_bytes() == DATA
    assert (tmp_path / "marker.txt").read_bytes() == DATA


@pytest.mark.skipif(os.environ.get("EOFTRIM_SANITIZED") == "1",
                    reason="the sanitizer runtime makes system calls of its own before main")
def test_standard_output_that_cannot_be_reopened_ends_the_run_before_any_file(tmp_path):
    (tmp_path / "marker.txt").write_bytes(DATA + Z)
    done = subprocess.run(
        ["strace", "-qq", "-o", "/dev/null", "-e", "trace=openat",
         "-e", "inject=openat:error=ENOENT:when=1", EACH, "marker.txt"],
        cwd=tmp_path, preexec_fn=lambda: os.close(1), stderr=subprocess.PIPE, timeout=60)

    assert done.returncode != 0
    assert done.stderr.startswith(b"eoftrim-each: standard output is closed")
    assert (tmp_path / "marker.txt").read_bytes() == DATA + Z


def test_a_name_is_written_as_one_line_whatever_its_bytes(tmp_path):
    names = ["two\nlines.txt", "back\\slash.txt", "tab\tand\x7f.txt"]
    for name in names:
        (tmp_path / name).write_bytes(DATA + Z)

    done = run([EACH, *names], cwd=tmp_path)

    assert done.returncode == 0
    assert done.stdout.decode().splitlines() == [
        "two\\x0Alines.txt: EOF removed sucessfully",
        "back\\\\slash.txt: EOF removed sucessfully",
        "tab\\x09and\\x7F.txt: EOF removed sucessfully",
    ]
    assert all((tmp_path / name).read_bytes() == DATA for name in names)


# ---- The man page's examples, run as written ---------------------------------------------

def man_examples():
    page = (ROOT / "eoftrim-each.1").read_text()
    blocks = re.findall(r"^\.EX\n(.*?)^\.EE\n", page, re.S | re.M)
    return [block.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")
            for block in blocks]


def example(start):
    found = [block for block in man_examples() if block.startswith(start)]
    assert len(found) == 1, start
    return found[0]


@pytest.mark.parametrize("start", ["git ls-files", "#!/bin/sh\ngit diff"], ids=["ci", "hook"])
def test_the_man_pages_ci_check_and_hook(tmp_path, start):
    env = dict(os.environ, PATH=os.path.dirname(EACH) + os.pathsep + os.environ["PATH"],
               GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1")
    assert os.path.basename(EACH) == "eoftrim-each"

    def git(*argv):
        subprocess.run(["git", *argv], cwd=tmp_path, env=env, check=True,
                       stdout=subprocess.DEVNULL)

    def script():
        return subprocess.run(["/bin/sh", "-c", example(start)], cwd=tmp_path, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)

    git("init", "-q")
    (tmp_path / "clean.txt").write_bytes(DATA)
    (tmp_path / "old note.txt").write_bytes(DATA + Z)
    git("add", "--", "clean.txt", "old note.txt")

    found = script()
    assert found.returncode == 1
    assert found.stdout == b"old note.txt: EOF marker found\n"
    assert (tmp_path / "old note.txt").read_bytes() == DATA + Z

    (tmp_path / "old note.txt").write_bytes(DATA)
    git("add", "--", "old note.txt")
    assert script().returncode == 0


# ---- Workers: -j ----------------------------------------------------------------------------

def jobs_tree(root):
    """Files of every outcome, one of them named four ways (two hard links, a symbolic link,
    "./"), with three markers: treated twice, it would lose two."""
    kinds = [DATA + Z, DATA, b"\0" + DATA + Z, DATA + Z * 2, b""]
    (root / "tree" / "sub").mkdir(parents=True)
    names = []
    for i in range(40):
        name = f"tree/{'sub/' if i % 3 == 0 else ''}f{i:02}"
        (root / name).write_bytes(kinds[i % len(kinds)])
        names.append(name)
    (root / "tree/data").write_bytes(b"DATA" + Z * 3)
    os.link(root / "tree/data", root / "tree/hard")
    os.link(root / "tree/data", root / "tree/sub/hard")
    os.symlink("data", root / "tree/soft")
    return names + ["tree/data", "tree/hard", "tree/sub/hard", "tree/soft", "./tree/data",
                    "tree/missing", "tree/sub"]


def outcomes_by_file(root, stdout):
    """Each file's namings and lines, whichever naming came first; every line whole."""
    lines = stdout.split(b"\n")
    assert lines[-1] == b""
    found = {}
    for line in lines[:-1]:
        name, text = line.split(b": ", 1)
        path = root / os.fsdecode(name)
        key = os.stat(path).st_ino if path.exists() else name
        namings, texts = found.setdefault(key, ([], []))
        namings.append(name)
        texts.append(text)
    return sorted((sorted(namings), sorted(texts)) for namings, texts in found.values())


@pytest.mark.parametrize("output", ["pipe", "file"])
@pytest.mark.parametrize("jobs", ["2", "4", "0"])
@pytest.mark.parametrize("source", ["names", "list", "walk"])
def test_workers_treat_each_file_once_with_the_outcomes_of_one_process(tmp_path, jobs, source,
                                                                        output):
    runs = {}
    for how in ["1", jobs]:
        root = tmp_path / f"j{how}"
        names = jobs_tree(root)
        listed = None
        if source == "names":
            argv = ["--", *names]
        elif source == "list":
            argv = ["--files0-from=-"]
            listed = b"\0".join(name.encode() for name in names)
        else:
            argv = ["-r", "--", "tree", "tree/data"]
        # Workers sharing a regular file append whole lines at its one offset.
        report = tmp_path / f"report-{how}"
        with open(report, "wb") as out:
            done = run([EACH, "-j", how, *argv], cwd=root, input=listed,
                       stdout=out if output == "file" else subprocess.PIPE)
        lines = report.read_bytes() if output == "file" else done.stdout
        contents = {str(path.relative_to(root)): state(path)
                    for path in sorted(root.rglob("*"))}
        runs[how] = (done.returncode, done.stderr, outcomes_by_file(root, lines), contents)

    one, many = runs["1"], runs[jobs]
    assert many == one
    assert (root / "tree/data").read_bytes() == b"DATA" + Z * 2
    # The walk passes the symbolic link over; the names hold two that fail.
    repeats, failed = (3, 0) if source == "walk" else (4, 2)
    assert one[:2] == (1 if failed else 0,
                       summary(41 + repeats + failed, removed=17, without=16, binary=8,
                               repeats=repeats, failed=failed))


def filled_pipe(blocking=True):
    """A pipe whose buffer the test has filled, blocking again unless told otherwise: a writer
    waits in it, or is told it would have to."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    filled = 0
    try:
        while True:
            filled += os.write(write_end, b"." * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, blocking)
    return read_end, write_end, filled


def drained(read_end, filled):
    """Everything the pipe holds until its last writer is gone, past the filling."""
    got = b""
    with open(read_end, "rb", buffering=0) as reader:
        while True:
            chunk = reader.read(65536)
            if not chunk:
                break
            got += chunk
    assert got[:filled] == b"." * filled
    return got[filled:]


NAMES_OF_TEN = [f"f{i}" for i in range(10)]


def test_no_worker_treats_a_file_after_the_report_failed(tmp_path):
    for name in NAMES_OF_TEN:
        (tmp_path / name).write_bytes(DATA + Z)
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        done = run([EACH, "-j", "2", *NAMES_OF_TEN], cwd=tmp_path, stdout=write_end)
    finally:
        os.close(write_end)

    # Each worker's first line fails; a worker that had not begun never begins.
    cut = [name for name in NAMES_OF_TEN if (tmp_path / name).read_bytes() == DATA]
    assert cut in [NAMES_OF_TEN[:1], NAMES_OF_TEN[:2]]
    assert [(tmp_path / name).read_bytes() for name in NAMES_OF_TEN[len(cut):]] == \
        [DATA + Z] * (10 - len(cut))
    assert done.returncode == 1
    assert done.stderr == b"eoftrim-each: cannot write to standard output, stopped after %d " \
                          b"of 10 names; " % len(cut) + \
        summary(len(cut), removed=len(cut))[len(b"eoftrim-each: "):]


def children_of(parent):
    children = pathlib.Path(f"/proc/{parent}/task/{parent}/children")
    return [int(pid) for pid in children.read_text().split()]


def child_of(pid):
    """The one process that `pid` has started (strace's traced program), once it has."""
    while not children_of(pid):
        select.select([], [], [], 0.01)
    return children_of(pid)[0]


@pytest.mark.parametrize("to", ["group", "parent"])
@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=["INT", "TERM", "HUP"])
def test_a_signal_stops_every_worker_before_its_next_file(tmp_path, number, to):
    for name in NAMES_OF_TEN:
        (tmp_path / name).write_bytes(DATA + Z)
    trace = tmp_path / "trace"
    # Sent to the parent alone, the signal reaches the workers through it: the strace of
    # its returns from signal handlers shows when it has taken it in.
    tracer = ["strace", "-f", "-qq", "-o", str(trace), "-e", "trace=rt_sigreturn",
              "-e", "signal=none"] if to == "parent" else []
    read_end, write_end, filled = filled_pipe()
    try:
        proc = subprocess.Popen([*tracer, EACH, "-j", "2", *NAMES_OF_TEN], cwd=tmp_path,
                                stdin=subprocess.DEVNULL, stdout=write_end,
                                stderr=subprocess.PIPE, start_new_session=True,
                                env=TRACED_ENV)
    finally:
        os.close(write_end)
    try:
        # A worker that cut its first file now waits on the full pipe with its line.
        while all((tmp_path / name).read_bytes() != DATA for name in NAMES_OF_TEN):
            select.select([], [], [], 0.01)
        if to == "group":
            os.killpg(proc.pid, number)
        else:
            parent = child_of(proc.pid)
            os.kill(parent, number)
            while not re.search(rb"^%d +rt_sigreturn" % parent, trace.read_bytes(), re.M):
                select.select([], [], [], 0.01)
        out = drained(read_end, filled)
        err = proc.stderr.read()
        assert proc.wait(timeout=WAIT) == 128 + number
    finally:
        proc.kill()
        proc.wait()

    # At most the file each worker had in hand when the signal came.
    cut = [name for name in NAMES_OF_TEN if (tmp_path / name).read_bytes() == DATA]
    assert 1 <= len(cut) <= 2
    assert sorted(out.split(b"\n")) == sorted([b""] + [name.encode() + b": " + REMOVED
                                                       for name in cut])
    reached = max(NAMES_OF_TEN.index(name) for name in cut) + 1
    name = signal.Signals(number).name.encode()
    assert err == b"eoftrim-each: stopped by %s after %d of 10 names; " % (name, reached) + \
        summary(len(cut), removed=len(cut))[len(b"eoftrim-each: "):]


def test_progress_line_counts_every_workers_files(tmp_path):
    names = ["a", "b", "c"]
    for name in names:
        (tmp_path / name).write_bytes(DATA + Z)
    master, slave = pty.openpty()
    read_end, write_end, filled = filled_pipe()
    try:
        proc = subprocess.Popen([EACH, "-j", "2", *names], cwd=tmp_path,
                                stdin=subprocess.DEVNULL, stdout=write_end, stderr=slave,
                                start_new_session=True)
    finally:
        os.close(slave)
        os.close(write_end)
    try:
        # The workers wait on the full pipe with their first lines: their files are counted
        # only by them, the parent has treated none.
        seen = b""
        while not re.search(rb"\reoftrim-each: [12] done, [12] removed, 0 failed\x1b\[K", seen):
            ready, _, _ = select.select([master], [], [], WAIT)
            assert ready, seen
            seen += os.read(master, 4096)
        out = drained(read_end, filled)
        assert proc.wait(timeout=WAIT) == 0
        seen += read_terminal(master)
    finally:
        proc.kill()
        proc.wait()
        os.close(master)
    assert sorted(out.split(b"\n")) == [b""] + [n.encode() + b": " + REMOVED for n in names]
    assert seen.endswith(b"\r\x1b[K" + summary(3, removed=3).replace(b"\n", b"\r\n"))


@pytest.mark.parametrize("argv", [["-j", "3"], ["-j3"], ["--jobs=3"], ["--jobs", "3"],
                                  ["-cj3"], ["-cj", "3"]])
def test_spellings_of_jobs(tmp_path, argv):
    for name in "abc":
        (tmp_path / name).write_bytes(DATA + Z)
    done = run([EACH, *argv, "a", "b", "c"], cwd=tmp_path)
    check = "-c" in argv[0]
    line = b"EOF marker found" if check else REMOVED
    assert sorted(done.stdout.split(b"\n")) == [b"", b"a: " + line, b"b: " + line,
                                                b"c: " + line]
    assert (done.returncode, done.stderr) == (1 if check else 0,
                                              summary(3, removed=3, found=3 if check else None))


def test_many_workers_over_many_namings_treat_each_file_once(tmp_path):
    # Every file named four ways, the namings shuffled: workers race for each one's identity.
    seed = random.randrange(1 << 32)
    names = []
    for i in range(300):
        first = tmp_path / f"f{i:03}"
        first.write_bytes(DATA + Z * 3)
        for way in range(1, 4):
            os.link(first, tmp_path / f"f{i:03}-{way}")
        names += [f"f{i:03}"] + [f"f{i:03}-{way}" for way in range(1, 4)]
    random.Random(seed).shuffle(names)

    done = run([EACH, "-j", "8", "--files0-from=-"], cwd=tmp_path,
               input=b"\0".join(name.encode() for name in names))

    assert (done.returncode, done.stderr) == (0, summary(1200, removed=300, repeats=900)), seed
    assert {(tmp_path / f"f{i:03}").read_bytes() for i in range(300)} == {DATA + Z * 2}, seed
    lines = sorted(done.stdout.split(b"\n"))[1:]
    assert sorted(line.split(b": ")[0] for line in lines) == sorted(n.encode() for n in names)
    assert sum(line.endswith(b": " + REMOVED) for line in lines) == 300


def test_a_killed_worker_stops_the_run_and_leaves_nothing_held(tmp_path):
    for name in NAMES_OF_TEN:
        (tmp_path / name).write_bytes(DATA + Z * 2)
    read_end, write_end, filled = filled_pipe()
    try:
        proc = subprocess.Popen([EACH, "-j", "2", *NAMES_OF_TEN], cwd=tmp_path,
                                stdin=subprocess.DEVNULL, stdout=write_end,
                                stderr=subprocess.PIPE, start_new_session=True)
    finally:
        os.close(write_end)
    try:
        while all((tmp_path / name).read_bytes() == DATA + Z * 2 for name in NAMES_OF_TEN):
            select.select([], [], [], 0.01)
        while len(children_of(proc.pid)) < 2:
            select.select([], [], [], 0.01)
        # Killed with its line unwritten, the worker's identity entries stay for the other.
        os.kill(children_of(proc.pid)[0], signal.SIGKILL)
        out = drained(read_end, filled)
        err = proc.stderr.read()
        assert proc.wait(timeout=WAIT) == 1
    finally:
        proc.kill()
        proc.wait()
    cut = [name for name in NAMES_OF_TEN if (tmp_path / name).read_bytes() == DATA + Z]
    assert all((tmp_path / name).read_bytes() == DATA + Z * 2
               for name in NAMES_OF_TEN if name not in cut)
    shown = [line.split(b": ")[0].decode() for line in out.split(b"\n")[:-1]]
    assert set(shown) <= set(cut) and len(cut) - len(shown) <= 1
    assert err.startswith(b"eoftrim-each: a worker ended before its work was done, stopped\n")


@pytest.mark.parametrize("cores, workers", [("0", 1), ("0,1,2", 3)])
def test_jobs_0_starts_one_worker_per_core_the_run_may_use(tmp_path, cores, workers):
    if len(os.sched_getaffinity(0)) < 3:
        pytest.skip("fewer than three cores to choose from")
    for name in NAMES_OF_TEN:
        (tmp_path / name).write_bytes(DATA + Z)
    trace = tmp_path / "trace"
    done = subprocess.run(["taskset", "-c", cores, "strace", "-f", "-qq", "-o", str(trace),
                           "-e", "trace=fork,vfork,clone,clone3", EACH, "-j", "0",
                           *NAMES_OF_TEN], cwd=tmp_path, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=WAIT, env=TRACED_ENV)
    assert (done.returncode, done.stderr) == (0, summary(10, removed=10))
    # One core: no worker, the run is one process.
    started = len(re.findall(r"^\d+ +(?:clone3?|v?fork)\(", trace.read_text(), re.M))
    assert started == (0 if workers == 1 else workers)
