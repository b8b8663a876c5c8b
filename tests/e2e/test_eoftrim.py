"""The real program on real files, without a controlling terminal unless a test says so."""

import os
import pathlib
import resource
import shutil
import subprocess
import tempfile

import pytest

from conftest import PROGRAM, run, run_on_terminal
from outcomes import (DATA, FILE_OUTCOMES, FOOTER, STDOUT_TEXT_START, Z, assert_banner_and_footer,
                      assert_huge_file_lost_its_last_byte, make_huge_file, screen_of)


def strace(*options):
    return ["strace", "-f", "-qq", "-o", "/dev/null", *options]


@pytest.mark.parametrize("before, message, code, after", FILE_OUTCOMES)
def test_outcome_on_a_file(tmp_path, before, message, code, after):
    path = tmp_path / "file.txt"
    path.write_bytes(before)
    inode = path.stat().st_ino

    result = run([str(path)])

    assert result.code == code
    assert result.screen == screen_of(message, code)
    assert_banner_and_footer(result.stdout)
    assert path.read_bytes() == after
    assert path.stat().st_ino == inode


def test_two_trailing_markers_over_three_runs(tmp_path):
    path = tmp_path / "two.txt"
    path.write_bytes(b"ab" + Z + Z)
    messages = []
    for _ in range(3):
        result = run(["two.txt"], cwd=tmp_path)
        assert result.code == 0
        messages.append(result.screen)
    assert messages == [
        screen_of("EOF removed sucessfully", 0),
        screen_of("EOF removed sucessfully", 0),
        screen_of("No EOF marker found", 0),
    ]
    assert path.read_bytes() == b"ab"


def test_words_after_the_name_are_ignored(tmp_path):
    (tmp_path / "a.txt").write_bytes(b"a" + Z)
    (tmp_path / "b.txt").write_bytes(b"b" + Z)
    result = run(["a.txt", "b.txt", "--force", "-v"], cwd=tmp_path)
    assert result.screen == screen_of("EOF removed sucessfully", 0)
    assert (tmp_path / "a.txt").read_bytes() == b"a"
    assert (tmp_path / "b.txt").read_bytes() == b"b" + Z


def test_no_argument(tmp_path):
    result = run([], cwd=tmp_path)
    assert result.code == 0
    assert result.screen == screen_of("Filename not specified", 0)
    assert_banner_and_footer(result.stdout)


@pytest.mark.parametrize(
    "name, message, code",
    [
        ("missing.txt", "File not found", 0x02),
        ("no-such-dir/file.txt", "File not found", 0x03),
        ("file.txt/below", "File not found", 0x03),  # a file used as a directory
        ("subdir", "File not found", 0x05),  # a directory cannot be opened for writing
        ("fifo", "Invalid location", 0x19),  # a pipe has no last byte to seek to
        ("/dev/null", "Cannot read file", 0x00),  # positions anywhere, reads nothing
        ("/dev/zero", "No EOF marker found", 0x00),  # positions anywhere, reads a zero
    ],
)
def test_what_cannot_be_treated(tmp_path, name, message, code):
    (tmp_path / "file.txt").write_bytes(DATA + Z)
    (tmp_path / "subdir").mkdir()
    os.mkfifo(tmp_path / "fifo")

    result = run([name], cwd=tmp_path)

    assert (result.code, result.screen) == (code, screen_of(message, code))
    assert (tmp_path / "file.txt").read_bytes() == DATA + Z


def run_as_nobody(path):
    if os.geteuid() != 0:
        return run([str(path)])
    return run([str(path)], prefix=["setpriv", "--reuid=nobody", "--regid=nogroup",
                                    "--clear-groups"])


def test_read_only_file_is_not_opened():
    # Root may write anything, so the program runs as "nobody" on root's files.
    directory = pathlib.Path(tempfile.mkdtemp(prefix="eoftrim-ro-", dir="/tmp"))
    try:
        directory.chmod(0o755)
        read_only = directory / "read-only.txt"
        read_only.write_bytes(DATA + Z)
        read_only.chmod(0o444)
        writable = directory / "writable.txt"
        writable.write_bytes(DATA + Z)
        writable.chmod(0o666)

        result = run_as_nobody(read_only)
        assert (result.code, result.screen) == (0x05, screen_of("File not found", 0x05))
        assert read_only.read_bytes() == DATA + Z

        # The same user on a file it may write: the refusal above was the file's mode.
        result = run_as_nobody(writable)
        assert result.screen == screen_of("EOF removed sucessfully", 0)
        assert writable.read_bytes() == DATA
    finally:
        shutil.rmtree(directory)


@pytest.mark.parametrize(
    "args, limit",
    [
        (["my file.txt"], b"blank"),
        (["file.txt", "two words"], b"blank"),
        (["x" * 127], b"127"),
        (["a" * 60, "b" * 66], b"127"),  # two blanks and 126 characters: 128 bytes
        # An empty word would vanish and the next one would become the name.
        (["", "file.txt"], b"empty"),
        (["file.txt", ""], b"empty"),
        ([""], b"empty"),
    ],
    ids=["blank-in-name", "blank-in-later-word", "long-name", "long-line", "empty-first",
         "empty-later", "empty-only"],
)
def test_command_line_that_cannot_be_carried_is_refused(tmp_path, args, limit):
    for name in ["my", "file.txt", "my file.txt"]:
        (tmp_path / name).write_bytes(DATA + Z)

    result = run(args, cwd=tmp_path)

    assert result.code == 0x57
    assert result.stdout == b""
    lines = result.screen.splitlines()
    assert len(lines) == 1 and lines[0].startswith(b"eoftrim: ") and limit in lines[0]
    for name in ["my", "file.txt", "my file.txt"]:
        assert (tmp_path / name).read_bytes() == DATA + Z


def test_a_tail_of_exactly_127_bytes_is_accepted(tmp_path):
    name = "n" * 126  # one blank and 126 characters
    (tmp_path / name).write_bytes(Z)
    result = run([name], cwd=tmp_path)
    assert result.screen == screen_of("EOF removed sucessfully", 0)


def test_a_tab_is_carried_as_part_of_the_name(tmp_path):
    (tmp_path / "tab\tname").write_bytes(b"x" + Z)
    result = run(["tab\tname"], cwd=tmp_path)
    assert result.screen == screen_of("EOF removed sucessfully", 0)
    assert (tmp_path / "tab\tname").read_bytes() == b"x"


def test_terminal_gets_the_screen_and_the_pipe_the_banner(tmp_path):
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)

    result = run_on_terminal([str(path)])

    assert result.code == 0
    assert_banner_and_footer(result.stdout)
    # The terminal adds its own CR before each LF.
    assert result.screen.replace(b"\r\r\n", b"\r\n") == screen_of("EOF removed sucessfully", 0)
    assert result.stderr == b""
    assert path.read_bytes() == DATA


def test_terminal_gets_the_code_of_a_failure(tmp_path):
    result = run_on_terminal([str(tmp_path / "missing.txt")])
    assert result.code == 2
    assert result.screen.endswith(b"02H")
    assert b"File not found" in result.screen


@pytest.mark.parametrize("closed", [(0,), (1,), (2,), (0, 1, 2)],
                         ids=["stdin", "stdout", "stderr", "all-three"])
def test_closed_standard_descriptors_never_reach_the_file(tmp_path, closed):
    # A run that leaves its handle open: without care the file would be opened as one of
    # the closed descriptors and receive the footer or the message.
    path = tmp_path / "file.txt"
    path.write_bytes(DATA)
    result = run([str(path)], close_fds=closed)
    assert result.code == 0
    assert path.read_bytes() == DATA


def limit_descriptors(count):
    def child_setup():
        resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))
    return child_setup


@pytest.mark.skipif(os.environ.get("EOFTRIM_SANITIZED") == "1",
                    reason="the sanitizer runtime makes system calls of its own before main")
@pytest.mark.parametrize(
    "closed, prefix, limit, code, line",
    [
        # /dev/null cannot be opened: the start-up refuses.
        ((1,), strace("-e", "trace=openat", "-e", "inject=openat:error=ENOENT:when=1"), None,
         0x1F, b"file not found"),
        # Below three descriptors poll cannot tell which are closed; 1 can still be reopened,
        # and the job's own open then finds no descriptor left.
        ((1,), (), 2, 0x04, None),
        # No descriptor left for 2: refused, with nowhere to say so.
        ((2,), (), 2, 0x1F, None),
    ],
    ids=["no-dev-null", "limit-2-stdout-closed", "limit-2-stderr-closed"],
)
def test_standard_descriptors_that_cannot_be_put_in_place(tmp_path, closed, prefix, limit,
                                                          code, line):
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)
    result = run([str(path)], close_fds=closed, prefix=prefix,
                 setup=limit_descriptors(limit) if limit else None)
    assert result.code == code
    assert path.read_bytes() == DATA + Z
    if line is None:
        assert b"eoftrim: " not in result.screen
    else:
        lines = result.screen.splitlines()
        assert len(lines) == 1 and lines[0].startswith(b"eoftrim: ") and line in lines[0]
        assert result.stdout == b""


def test_screen_and_standard_output_keep_the_order_of_the_calls(tmp_path):
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)
    done = subprocess.run([PROGRAM, str(path)], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          start_new_session=True, timeout=60)
    banner, _, rest = done.stdout.partition(b"----------------------------------\r\n")
    assert banner.startswith(STDOUT_TEXT_START)
    assert rest == b"EOF removed sucessfully\r\n" + FOOTER + b"00H"


def test_sparse_file_over_4_gib_loses_exactly_its_last_byte(tmp_path):
    path = tmp_path / "huge.bin"
    make_huge_file(path)
    try:
        result = run([str(path)])
        assert result.screen == screen_of("EOF removed sucessfully", 0)
        assert_huge_file_lost_its_last_byte(path)
    finally:
        path.unlink()


def test_io_error_in_the_truncation(tmp_path):
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)
    result = run([str(path)], prefix=strace("-e", "trace=ftruncate",
                                            "-e", "inject=ftruncate:error=EIO"))
    assert (result.code, result.screen) == (0x1D, screen_of("Cannot truncate file", 0x1D))
    assert path.read_bytes() == DATA + Z


def close_call_of_the_file(path):
    """The ordinal, among the program's close calls, of the close of `path`'s descriptor."""
    log = path.parent / "trace.log"
    subprocess.run(["strace", "-qq", "-o", str(log), "-e", "trace=openat,open,close",
                    PROGRAM, str(path)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL, check=False, start_new_session=True)
    fd = None
    closes = 0
    for line in log.read_text().splitlines():
        if line.startswith("close("):
            closes += 1
            if fd is not None and line.startswith(f"close({fd})"):
                return closes
        elif f'"{path}"' in line and "= " in line:
            fd = int(line.rsplit("= ", 1)[1].split()[0])
    raise AssertionError("the file was never closed:\n" + log.read_text())


def test_io_error_in_the_close_after_the_cut(tmp_path):
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)
    nth = close_call_of_the_file(path)
    path.write_bytes(DATA + Z)

    result = run([str(path)], prefix=strace("-e", "trace=close",
                                            "-e", f"inject=close:error=EIO:when={nth}"))

    assert (result.code, result.screen) == (0x1D, screen_of("EOF removed sucessfully", 0x1D))
    assert path.read_bytes() == DATA


def test_closed_pipe_on_standard_output_changes_nothing_of_the_run(tmp_path):
    path = tmp_path / "file.txt"
    path.write_bytes(DATA + Z)
    reader, writer = os.pipe()
    os.close(reader)
    try:
        done = subprocess.run([PROGRAM, str(path)], stdin=subprocess.DEVNULL, stdout=writer,
                              stderr=subprocess.PIPE, start_new_session=True, timeout=60)
    finally:
        os.close(writer)
    assert done.returncode == 0
    assert done.stderr == screen_of("EOF removed sucessfully", 0)
    assert path.read_bytes() == DATA
