"""eoftrim-each on real files: file by file the same as eoftrim, no descriptor leaked, a
closed standard output ends the run cleanly."""

import os
import pathlib
import re
import resource
import shutil
import subprocess
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EACH = os.environ.get("EOFTRIM_EACH", str(ROOT / "build" / "eoftrim-each"))
EOFTRIM = os.environ.get("EOFTRIM", str(ROOT / "build" / "eoftrim"))

Z = b"\x1a"
DATA = b"first line\r\nsecond line\r\n"
HUGE = 2**32 + 1  # the last byte at 2**32: a position cut to 32 bits would empty the file
LONG_DIR = "d" * 100  # with a 60-byte name below it, the path is over 127 bytes


def as_unprivileged():
    """Root may write anything, so the programs run as "nobody" when the tests run as root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def run(argv, cwd=None, limit_files=None, stdout=subprocess.PIPE):
    def child_setup():
        if limit_files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit_files, limit_files))

    return subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, start_new_session=True,
                          preexec_fn=child_setup, timeout=120)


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
    os.mkfifo(path, 0o666)


def nothing(path):
    pass


CASES = [
    (b"marker.txt", regular(DATA + Z), None),
    (b"only-marker", regular(Z), None),
    (b"two-markers.txt", regular(DATA + Z + Z), None),
    (b"marker-before-lf.txt", regular(DATA + Z + b"\n"), None),
    (b"no-marker.txt", regular(DATA), None),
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


def test_same_outcomes_as_eoftrim_file_by_file(fixtures):
    each_root, one_root = fixtures
    names = [name for name, _, _ in CASES]

    done = run([*as_unprivileged(), EACH, *names], cwd=each_root)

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

    for name in names:
        assert got[name] == expected[name], name
        where = os.fsdecode(name)
        assert state(each_root / where) == state(one_root / where), name

    # The table reaches every outcome that can be set up from outside.
    messages = {message for message, _ in got.values()}
    assert messages == {b"EOF removed sucessfully", b"No EOF marker found", b"Invalid location",
                        b"File not found"}, messages
    assert state(each_root / "huge.bin")[0] == HUGE - 1

    failed = sum(1 for _, code in expected.values() if code != 0)
    assert failed > 0
    assert done.returncode == 1
    assert done.stderr == b"eoftrim-each: %d of %d files failed\n" % (failed, len(names))


def test_all_succeeded(tmp_path):
    for name, content in [("a", DATA + Z), ("b", DATA), ("c", Z + Z)]:
        (tmp_path / name).write_bytes(content)
    done = run([EACH, "a", "b", "c", "c"], cwd=tmp_path)
    assert (done.returncode, done.stderr) == (0, b"")
    assert done.stdout == (b"a: EOF removed sucessfully\nb: No EOF marker found\n"
                           b"c: EOF removed sucessfully\nc: EOF removed sucessfully\n")
    assert [(tmp_path / n).read_bytes() for n in "abc"] == [DATA, DATA, b""]


def test_one_failure_among_several(tmp_path):
    (tmp_path / "a").write_bytes(DATA + Z)
    done = run([EACH, "a", "missing", "a"], cwd=tmp_path)
    assert done.returncode == 1
    assert done.stdout == (b"a: EOF removed sucessfully\nmissing: File not found (02h)\n"
                           b"a: No EOF marker found\n")
    assert done.stderr == b"eoftrim-each: 1 of 3 files failed\n"


def test_no_file_names_is_a_usage_error(tmp_path):
    done = run([EACH], cwd=tmp_path)
    assert done.returncode == 2
    assert done.stdout == b""
    assert done.stderr.startswith(b"usage: eoftrim-each ")
    assert done.stderr.count(b"\n") == 1 and done.stderr.endswith(b"\n")


# Outcomes that leave the job's file open (no marker, empty) among those that do not.
KINDS = [
    ("marker", DATA + Z, b"EOF removed sucessfully"),
    ("no-marker", DATA, b"No EOF marker found"),
    ("empty", b"", b"Invalid location (19h)"),
    ("missing", None, b"File not found (02h)"),
    ("directory", "dir", b"File not found (05h)"),
]


# 64 as a user might set it; 4 leaves exactly one descriptor for the job, so that a single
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
    assert done.stderr == b"eoftrim-each: 600 of 1000 files failed\n"


def test_closed_pipe_on_standard_output_ends_the_run_cleanly(tmp_path):
    # Far more lines than one buffer, so that the run notices while files are left.
    count = 4000
    names = [f"{i:05}-{'x' * 40}.txt" for i in range(count)]
    for name in names:
        (tmp_path / name).write_bytes(DATA + Z)
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        done = run([EACH, *names], cwd=tmp_path, stdout=write_end)
    finally:
        os.close(write_end)

    assert done.returncode == 1  # not killed by SIGPIPE
    match = re.fullmatch(rb"eoftrim-each: cannot write to standard output; (\d+) of (\d+) "
                         rb"files treated\n", done.stderr)
    assert match, done.stderr
    treated = int(match.group(1))
    assert int(match.group(2)) == count
    assert 0 < treated < count
    # What was done is done, in order; nothing after it was touched.
    states = [(tmp_path / name).read_bytes() for name in names]
    assert states == [DATA] * treated + [DATA + Z] * (count - treated)


@pytest.mark.parametrize("closed", [(1,), (0, 1, 2)], ids=["stdout", "all-three"])
def test_closed_standard_descriptors_never_take_a_file(tmp_path, closed):
    # The job's file must not become standard output, or the lines would land in it.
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
