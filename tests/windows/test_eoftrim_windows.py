"""eoftrim.exe under wine on real files, without a console unless a test says so."""

import os
import subprocess
import time

import pytest

from conftest import Terminal
from outcomes import (DATA, FILE_OUTCOMES, Z, assert_banner_and_footer,
                      assert_huge_file_lost_its_last_byte, make_huge_file, screen_of)
BIG = bytes(range(256)) * 300  # 75 KiB: more than one 64 KiB segment


@pytest.mark.parametrize(
    "before, message, code, after",
    FILE_OUTCOMES + [
        pytest.param(BIG + Z, "EOF removed sucessfully", 0, BIG, id="big-marker"),
        pytest.param(BIG, "No EOF marker found", 0, BIG, id="big-no-marker"),
    ],
)
def test_outcome_on_a_file(wine, work, before, message, code, after):
    (work / "file.txt").write_bytes(before)
    result = wine.run(["file.txt"], work)
    assert (result.code, result.screen) == (code, screen_of(message, code))
    assert_banner_and_footer(result.stdout)
    assert (work / "file.txt").read_bytes() == after


def test_two_trailing_markers_over_three_runs(wine, work):
    (work / "two.txt").write_bytes(b"ab" + Z + Z)
    screens = [wine.run(["two.txt"], work).screen for _ in range(3)]
    assert screens == [screen_of("EOF removed sucessfully", 0)] * 2 + [
        screen_of("No EOF marker found", 0)]
    assert (work / "two.txt").read_bytes() == b"ab"


def test_no_argument(wine, work):
    result = wine.run([], work)
    assert (result.code, result.screen) == (0, screen_of("Filename not specified", 0))
    assert_banner_and_footer(result.stdout)


@pytest.mark.parametrize(
    "name, code",
    [
        ("missing.txt", 0x02),
        ("no-such-dir\\file.txt", 0x03),
        ("folder", 0x05),  # a directory cannot be opened for writing
        ("read-only.txt", 0x05),
    ],
)
def test_what_cannot_be_opened(wine, work, name, code):
    (work / "folder").mkdir()
    (work / "file.txt").write_bytes(DATA + Z)
    (work / "read-only.txt").write_bytes(DATA + Z)
    wine.give_away(work)
    (work / "read-only.txt").chmod(0o444)

    result = wine.run([name], work)

    assert (result.code, result.screen) == (code, screen_of("File not found", code))
    assert (work / "file.txt").read_bytes() == DATA + Z
    assert (work / "read-only.txt").read_bytes() == DATA + Z


def test_words_after_the_name_are_ignored(wine, work):
    (work / "a.txt").write_bytes(b"a" + Z)
    (work / "b.txt").write_bytes(b"b" + Z)
    result = wine.run(["a.txt", "b.txt", "/force"], work)
    assert result.screen == screen_of("EOF removed sucessfully", 0)
    assert (work / "a.txt").read_bytes() == b"a"
    assert (work / "b.txt").read_bytes() == b"b" + Z


def test_sparse_file_over_4_gib_loses_exactly_its_last_byte(wine, work):
    path = work / "huge.bin"
    make_huge_file(path)
    try:
        result = wine.run(["huge.bin"], work)
        assert result.screen == screen_of("EOF removed sucessfully", 0)
        assert_huge_file_lost_its_last_byte(path)
    finally:
        path.unlink()


@pytest.mark.parametrize("name", ["Übersicht.txt", "日本語のメモ.txt", "Ελληνικά"])
def test_names_beyond_the_ansi_code_page(wine, work, name):
    (work / name).write_bytes(DATA + Z)
    result = wine.run([name], work)
    assert result.screen == screen_of("EOF removed sucessfully", 0)
    assert (work / name).read_bytes() == DATA


@pytest.mark.parametrize(
    "path",
    [
        "my letter.txt",
        "Old Files/notes from 1990.txt",
        "Old Files\\notes from 1990.txt",
        "Grüße an Ann.txt",
        "a name with blanks " + "x" * 120 + ".txt",  # its short name fits in the tail
    ],
    ids=["file", "in-folder", "backslash", "non-ascii", "longer-than-the-tail"],
)
def test_name_with_blanks_is_passed_on_as_its_short_name(wine, work, path):
    (work / "Old Files").mkdir()
    target = work / path.replace("\\", "/")
    target.write_bytes(DATA + Z)
    # The first word of the long name, which a split name would open.
    decoy = work / path.split(" ")[0]
    if not decoy.exists():
        decoy.write_bytes(b"decoy" + Z)

    result = wine.run([path, "after"], work)

    assert (result.code, result.screen) == (0, screen_of("EOF removed sucessfully", 0))
    assert target.read_bytes() == DATA
    assert decoy.read_bytes() == b"decoy" + Z


@pytest.mark.parametrize(
    "args, code, text",
    [
        (["x" * 127], 0x57, b"127"),
        (["a" * 60, "b" * 66], 0x57, b"127"),  # two blanks and 126 characters: 128 bytes
        (["", "file.txt"], 0x57, b"empty"),
        (["no such file.txt"], 0x02, b"no such file.txt"),
        (["file.txt", "Old Files\\missing file.txt"], 0x02, b"missing file.txt"),
        (["New Files\\file.txt"], 0x03, b"New Files"),
    ],
    ids=["long-name", "long-line", "empty-quoted", "missing-with-blank",
         "missing-later-word", "missing-folder-with-blank"],
)
def test_command_line_that_cannot_be_carried_is_refused(wine, work, args, code, text):
    (work / "Old Files").mkdir()
    for name in ["file.txt", "no", "Old Files/missing"]:
        (work / name).write_bytes(DATA + Z)

    result = wine.run(args, work)

    assert result.code == code
    assert result.stdout == b""
    lines = result.screen.splitlines()
    assert len(lines) == 1 and lines[0].startswith(b"eoftrim: ") and text in lines[0]
    for name in ["file.txt", "no", "Old Files/missing"]:
        assert (work / name).read_bytes() == DATA + Z


def test_a_tail_of_exactly_127_bytes_is_accepted(wine, work):
    name = "n" * 126  # one blank and 126 characters
    (work / name).write_bytes(Z)
    result = wine.run([name], work)
    assert result.screen == screen_of("EOF removed sucessfully", 0)
    assert (work / name).read_bytes() == b""


def test_console_shows_the_whole_run(wine, work):
    (work / "file.txt").write_bytes(DATA + Z)
    terminal = Terminal(wine, ["file.txt"], work)
    assert terminal.finish() == 0
    assert terminal.shown() == "\n".join([
        "======= TOVAK Test Harness =======",
        "Version 1.0   " + terminal.shown().split("\n")[1][14:],
        "-" * 34,
        "EOF removed sucessfully",
        "",
        "=" * 34,
        "Exit code = 00H",
    ])
    assert (work / "file.txt").read_bytes() == DATA


def test_standard_output_to_a_file_leaves_the_screen_on_the_console(wine, work):
    (work / "file.txt").write_bytes(DATA + Z)
    with open(work / "out.txt", "wb") as out:
        terminal = Terminal(wine, ["file.txt"], work, stdout=out)
        assert terminal.finish() == 0
    assert terminal.shown() == "EOF removed sucessfully\n00H"
    assert_banner_and_footer((work / "out.txt").read_bytes())
    assert (work / "file.txt").read_bytes() == DATA


class Holder:
    """The lock-holding test program on `name`: it keeps the file locked until its standard
    input is closed. With `write_only`, it keeps the file open for writing, without a lock."""

    def __init__(self, wine, work, name, write_only=False):
        self.process = wine.start([name, *(["1"] if write_only else [])], work, "lock_holder.exe",
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, start_new_session=True)
        seen = b""
        while (b"opened" if write_only else b"locked") not in seen:
            chunk = os.read(self.process.stderr.fileno(), 4096)
            assert chunk, f"the holder ended without the lock: {seen!r}"
            seen += chunk

    def release(self):
        self.process.stdin.close()
        assert self.process.wait(timeout=30) == 0


def start_run(wine, work, name):
    return wine.start([name], work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                      stderr=subprocess.PIPE, start_new_session=True)


def test_concurrent_runs_wait_for_the_lock_and_cut_one_after_another(wine, work):
    (work / "file.txt").write_bytes(DATA + Z)
    holder = Holder(wine, work, "file.txt")
    runs = [start_run(wine, work, "file.txt") for _ in range(2)]
    time.sleep(0.5)
    assert [run.poll() for run in runs] == [None, None], "the runs did not wait for the lock"
    holder.release()
    screens = sorted(run.communicate(timeout=30)[1] for run in runs)
    assert [run.returncode for run in runs] == [0, 0]
    assert screens == [screen_of("EOF removed sucessfully", 0), screen_of("No EOF marker found", 0)]
    assert (work / "file.txt").read_bytes() == DATA


def test_a_lock_held_past_two_seconds_is_a_sharing_violation(wine, work):
    (work / "file.txt").write_bytes(DATA + Z)
    holder = Holder(wine, work, "file.txt")
    try:
        result = wine.run(["file.txt"], work)
        assert holder.process.poll() is None
    finally:
        holder.release()
    assert (result.code, result.screen) == (0x20, screen_of("File not found", 0x20))
    assert (work / "file.txt").read_bytes() == DATA + Z


def test_a_file_another_program_keeps_open_for_writing_is_a_sharing_violation(wine, work):
    # Its appends could land between the check and the cut: the run shares reading only.
    (work / "file.txt").write_bytes(DATA + Z)
    writer = Holder(wine, work, "file.txt", write_only=True)
    try:
        result = wine.run(["file.txt"], work)
    finally:
        writer.release()
    assert (result.code, result.screen) == (0x20, screen_of("File not found", 0x20))
    assert (work / "file.txt").read_bytes() == DATA + Z
    assert wine.run(["file.txt"], work).screen == screen_of("EOF removed sucessfully", 0)
