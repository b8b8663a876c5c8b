"""eoftrim.exe under wine on real files, without a console unless a test says so."""

import os
import re
import subprocess

import pytest

from conftest import Terminal
from outcomes import (CREDIT, DATA, FILE_OUTCOMES, Z, assert_banner_and_footer,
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


KERNEL32_CALL = re.compile(
    rb"([0-9a-f]{4,8}):(Call|Ret) +KERNEL32\.(\w+)\(([^)]*)\)(?: retval=([0-9a-f]+))?")


def calls_on_the_file(trace, name):
    """From a relay trace: the KERNEL32 calls that the thread which opened `name` made on the
    handle it got, in order, each with its result, and that thread's last call."""
    thread = None
    pending = []
    calls = []  # (function, first argument, result)
    for caller, kind, function, arguments, result in KERNEL32_CALL.findall(trace):
        # The file is opened as the \\?\ form of its full path: the name ends it.
        if thread is None and function == b"CreateFileW" and b'\\%s"' % name in arguments:
            thread = caller
        if caller != thread:
            continue
        if kind == b"Call":
            pending.append((function, arguments.split(b",")[0]))
            if function == b"ExitProcess":
                calls.append((function, pending[-1][1], None))
        else:
            called, first = pending.pop()
            assert called == function
            calls.append((function, first, result))
    assert calls and calls[0][0] == b"CreateFileW", "the trace shows no open of the file"
    handle = calls[0][2]
    return [(f, r) for f, first, r in calls[1:] if first == handle], calls[-1][0]


LOCK_AND_CLOSE = (b"LockFileEx", b"UnlockFileEx", b"CloseHandle")


# The job leaves its file open after these outcomes; Windows may release the lock of a handle
# that the process's end closes only some time after, so terminate unlocks and closes it.
@pytest.mark.parametrize(
    "before, message, code",
    [(DATA, "No EOF marker found", 0), (b"", "Invalid location", 0x19)],
    ids=["no-marker", "empty"],
)
def test_terminate_unlocks_and_closes_what_the_job_left_open(wine, work, before, message, code):
    (work / "file.txt").write_bytes(before)
    for _ in range(2):  # the second run at once: its first try at the lock succeeds
        result = wine.run(["file.txt"], work, env={"WINEDEBUG": "+relay"})
        assert result.code == code
        assert screen_of(message, code).split(b"\r\n")[0] in result.screen
        on_file, last = calls_on_the_file(result.screen, b"file.txt")
        locks = [call for call in on_file if call[0] in LOCK_AND_CLOSE]
        assert locks == [(b"LockFileEx", b"00000001"), (b"UnlockFileEx", b"00000001"),
                         (b"CloseHandle", b"00000001")]
        assert last == b"ExitProcess"
    assert (work / "file.txt").read_bytes() == before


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


def test_a_quoted_name_edits_its_own_file_never_its_short_names_twin(wine, work):
    (work / "my letter.txt").write_bytes(DATA + Z)
    twin = wine.short_name("my letter.txt", work)
    (work / twin).write_bytes(b"twin" + Z)
    # Wine makes the short name from the long one alone: the twin now answers to it as well.
    assert wine.short_name("my letter.txt", work) == twin != "my letter.txt"

    result = wine.run(["my letter.txt"], work)
    assert (result.code, result.screen) == (0, screen_of("EOF removed sucessfully", 0))
    assert (work / "my letter.txt").read_bytes() == DATA
    assert (work / twin).read_bytes() == b"twin" + Z

    # Spelled as it stands beside the quoted name, the short name would be ambiguous.
    (work / "my letter.txt").write_bytes(DATA + Z)
    result = wine.run([twin, "my letter.txt"], work)
    assert result.code == 0x57
    assert result.screen == b'eoftrim: "%s" stands for two different names, which the ' \
        b"command line cannot tell apart\r\n" % twin.encode()
    assert (work / "my letter.txt").read_bytes() == DATA + Z
    assert (work / twin).read_bytes() == b"twin" + Z


# A double quote belongs to no Windows name, so an argument that holds one names no file.
@pytest.mark.parametrize(
    "args, line, code, screen, after",
    [
        (['"my letter.txt"'], None, 0x02,  # wine writes "\"my letter.txt\""
         b'eoftrim: ""my letter.txt"" has no short name (file not found)\r\n', DATA + Z),
        (None, '"""my letter.txt"""', 0x02,
         b'eoftrim: ""my letter.txt"" has no short name (file not found)\r\n', DATA + Z),
        (None, 'my" "letter.txt', 0, screen_of("EOF removed sucessfully", 0), DATA),
    ],
    ids=["escaped-quotes", "doubled-quotes", "quoted-run-inside-a-word"],
)
def test_quotes_split_by_the_c_runtime_rules(wine, work, args, line, code, screen, after):
    (work / "my letter.txt").write_bytes(DATA + Z)
    (work / '"my').write_bytes(DATA + Z)  # what a split at the blank would open
    result = wine.run(args, work) if line is None else wine.run_line(line, work)
    assert (result.code, result.screen) == (code, screen)
    assert (work / "my letter.txt").read_bytes() == after
    assert (work / '"my').read_bytes() == DATA + Z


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
        "Version 1.0   " + CREDIT.decode() + "   Aug 90",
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


class TracedRun:
    """A run whose screen (standard error) also carries wine's trace of its file calls."""

    TRACE = re.compile(rb"[0-9a-f]+:trace:[^\n]*\n")

    def __init__(self, wine, work, name, stdout):
        wine.give_away(work)
        self.process = subprocess.Popen(
            wine.command("eoftrim.exe", [name]), env=dict(wine.env, WINEDEBUG="-all,trace+file"),
            cwd=work, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
            start_new_session=True)
        self.seen = b""

    def read_until(self, done, what):
        while not done(self.seen):
            chunk = os.read(self.process.stderr.fileno(), 4096)
            assert chunk, f"the run ended before {what}: {self.seen[-2000:]!r}"
            self.seen += chunk

    def finish(self):
        _, rest = self.process.communicate(timeout=60)
        return self.process.returncode, self.TRACE.sub(b"", self.seen + rest)


def attempts(trace):
    # The backend opens the full path's \\?\ form: any name that ends in the file's own.
    opens = re.findall(rb':trace:file:CreateFileW L"(?:[^"]*\\)?file\.txt" ', trace)
    return len(opens) + trace.count(b":trace:file:LockFileEx ")


def full_pipe():
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    for size in (4096, 1):
        try:
            while True:
                os.write(writer, bytes(size))
        except BlockingIOError:
            pass
    os.set_blocking(writer, True)
    return reader, writer


def test_concurrent_runs_wait_for_the_lock_and_cut_one_after_another(wine, work):
    (work / "file.txt").write_bytes(DATA + Z)
    holder = Holder(wine, work, "file.txt")
    # Both runs block writing the banner into a full pipe, before they open the file, so
    # that they reach the lock together however long each took to start.
    gate, gate_write = full_pipe()
    try:
        try:
            runs = [TracedRun(wine, work, "file.txt", gate_write) for _ in range(2)]
        finally:
            os.close(gate_write)
        for run in runs:
            run.read_until(lambda seen: b":trace:file:WriteFile " in seen, "its banner")
            assert attempts(run.seen) == 0
        os.read(gate, 1 << 16)
        # A run that finds the file free opens and locks it once: a third attempt is a retry.
        for run in runs:
            run.read_until(lambda seen: attempts(seen) >= 3, "a third attempt")
        holder.release()
        results = sorted(run.finish() for run in runs)
    finally:
        os.close(gate)
    assert results == [(0, screen_of("EOF removed sucessfully", 0)),
                       (0, screen_of("No EOF marker found", 0))]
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
