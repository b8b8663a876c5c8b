"""eoftrim-each.exe under wine: the same outcomes as eoftrim.exe file by file, wildcards
expanded by the program, names beyond ASCII and past 260 characters, the options, the exit
status, and the report on a console and redirected."""

import os

import pytest

from conftest import Terminal
from outcomes import DATA, EACH_OUTCOMES, FILE_OUTCOMES, VERSION, Z

EACH = "eoftrim-each.exe"
REMOVED = "EOF removed sucessfully"
FOUND = "EOF marker found"
NO_MARKER = "No EOF marker found"


def each(wine, args, cwd, **kwargs):
    return wine.run(args, cwd, EACH, **kwargs)


def report(*lines):
    return b"".join(b"%s\r\n" % line.encode() for line in lines)


def summary(files, removed=0, without=0, binary=0, repeats=0, failed=0, check=False):
    return ("eoftrim-each: %d file%s: %d %s, %d without marker, %d skipped as binary, "
            "%d repeat%s, %d failed\r\n" % (
                files, "" if files == 1 else "s", removed, "with marker" if check else "removed",
                without, binary, repeats, "" if repeats == 1 else "s", failed)).encode()


def test_with_binary_the_same_outcomes_as_eoftrim_file_by_file(wine, work):
    names = [f"{case.id}.txt" for case in FILE_OUTCOMES]
    for case, name in zip(FILE_OUTCOMES, names):
        (work / name).write_bytes(case.values[0])
    (work / "one").mkdir()
    for case, name in zip(FILE_OUTCOMES, names):
        (work / "one" / name).write_bytes(case.values[0])

    result = each(wine, ["-b", "--", *names], work)

    lines = result.stdout.split(b"\r\n")
    assert lines[-1] == b"" and len(lines) == len(names) + 1, result
    for case, name, line in zip(FILE_OUTCOMES, names, lines):
        before, message, code, after = case.values
        alone = wine.run([name], work / "one")
        assert alone.screen == b"%s\r\n%02XH" % (message.encode(), code)
        assert (work / "one" / name).read_bytes() == after
        message, code = EACH_OUTCOMES.get(case.id, (message, code))
        shown = message + (f" ({code:02X}h)" if code else "")
        assert line == f"{name}: {shown}".encode()
        assert (work / name).read_bytes() == after
    assert result.screen == summary(6, removed=3, without=3)
    assert result.code == 0


# A folder of old files, and what each pattern finds in it (with --check: nothing changes).
TREE = {
    "a.txt": DATA + Z,
    "B.TXT": DATA,
    ".hidden.txt": DATA + Z,
    "my letter.txt": DATA + Z,
    "notes.txtx": DATA + Z,  # its short name NOTES~1.TXT matches *.txt; the name does not
    "c.doc": DATA + Z,
    "sub/c.txt": DATA + Z,
    "sub/deep/d.txt": DATA,
    "sub/e.doc": DATA + Z,
}
FOLDERS = ["folder.txt", "sub/deep", "sub/empty"]


@pytest.mark.parametrize(
    "args, lines, status",
    [
        (["*.txt"], [".hidden.txt: " + FOUND, "a.txt: " + FOUND, "B.TXT: " + NO_MARKER,
                     "my letter.txt: " + FOUND], 1),
        (["?.TXT"], ["a.txt: " + FOUND, "B.TXT: " + NO_MARKER], 1),
        (["sub\\*.txt"], ["sub\\c.txt: " + FOUND], 1),
        (["sub/*"], ["sub/c.txt: " + FOUND, "sub/e.doc: " + FOUND], 1),
        (["*.q", "b.txt"], ["*.q: File not found (02h)", "b.txt: " + NO_MARKER], 1),
        (["missing\\*.txt"], ["missing\\*.txt: File not found (03h)"], 1),
        (["-r", "*.doc"], ["c.doc: " + FOUND, "sub\\e.doc: " + FOUND], 1),
        (["-r", "*.txt"], [".hidden.txt: " + FOUND, "a.txt: " + FOUND, "B.TXT: " + NO_MARKER,
                           "my letter.txt: " + FOUND, "sub\\c.txt: " + FOUND,
                           "sub\\deep\\d.txt: " + NO_MARKER], 1),
        (["-r", "sub"], ["sub\\c.txt: " + FOUND, "sub\\deep\\d.txt: " + NO_MARKER,
                         "sub\\e.doc: " + FOUND], 1),
        (["-r", "-q", "sub\\deep\\"], [], 0),
        (["sub\\deep\\?.txt", "sub\\deep\\d.*"], ["sub\\deep\\d.txt: " + NO_MARKER,
                                                "sub\\deep\\d.txt: Already treated in this run"],
         0),
    ],
    ids=["star", "question-marks", "in-subfolder", "slash", "no-match", "missing-folder",
         "recursive-pattern", "recursive-pattern-deep", "recursive-folder", "quiet",
         "two-patterns-one-file"],
)
def test_wildcards_expanded_by_the_program(wine, work, args, lines, status):
    for folder in FOLDERS:
        (work / folder).mkdir(parents=True)
    for name, content in TREE.items():
        (work / name).write_bytes(content)

    result = each(wine, ["-c", *args], work)

    assert (result.code, result.stdout) == (status, report(*lines))
    for name, content in TREE.items():
        assert (work / name).read_bytes() == content


def test_recursion_does_not_follow_a_folder_link(wine, work):
    # Wine shows a symbolic link to a folder as a reparse point, as Windows shows a junction.
    (work / "top" / "real").mkdir(parents=True)
    (work / "top" / "real" / "a.txt").write_bytes(DATA + Z)
    (work / "top" / "real" / "loop").symlink_to("..")
    (work / "top" / "link").symlink_to("real")
    result = each(wine, ["-r", "-c", "top"], work)
    assert (result.code, result.stdout) == (1, report(f"top\\real\\a.txt: {FOUND}"))


NAMES = ["my letter.txt", "Grüße an Ann.txt", "日本語のメモ.txt", "Ελληνικά.txt",
         "Old Files\\notes from 1990.txt"]


def test_names_with_blanks_and_beyond_ascii(wine, work):
    (work / "Old Files").mkdir()
    for name in NAMES:
        (work / name.replace("\\", "/")).write_bytes(DATA + Z)
    (work / "my").write_bytes(DATA + Z)  # what a name split at its blank would open

    result = each(wine, ["--", *NAMES], work)

    assert (result.code, result.stdout) == (0, report(*(f"{n}: {REMOVED}" for n in NAMES)))
    for name in NAMES:
        assert (work / name.replace("\\", "/")).read_bytes() == DATA
    assert (work / "my").read_bytes() == DATA + Z


def test_a_name_that_is_no_utf16_is_refused_with_its_line(wine, work):
    # An unpaired surrogate travels as its own bytes, which are no UTF-8 and open nothing.
    (work / "list").write_bytes(b"a\xed\xa0\x80.txt\0b.txt\0")
    (work / "b.txt").write_bytes(DATA + Z)
    result = each(wine, ["--files0-from=list"], work)
    assert (result.code, result.stdout) == (1, report(
        "a\\xED\\xA0\\x80.txt: File not found (03h)", "b.txt: " + REMOVED))


def test_a_path_over_260_characters(wine, work):
    # Wine has no 260-character limit of its own: the \\?\ form that carries such a path on
    # Windows is what opens it here too.
    folders = ["a" * 100, "b" * 100]
    (work / folders[0] / folders[1]).mkdir(parents=True)
    name = "\\".join(folders) + "\\" + "c" * 80 + ".txt"
    (work / name.replace("\\", "/")).write_bytes(DATA + Z)
    assert len(str(work)) + 1 + len(name) > 260

    result = each(wine, ["--", name], work)
    assert (result.code, result.stdout) == (0, report(f"{name}: {REMOVED}"))
    (work / name.replace("\\", "/")).write_bytes(DATA + Z)
    result = each(wine, ["-r", "-c", folders[0]], work)
    assert (result.code, result.stdout) == (1, report(f"{name}: {FOUND}"))


def test_every_option(wine, work):
    cpm = b"x" * 300 + Z * 84  # a CP/M text padded to its 128-byte record
    dbf = b"\x03\x5a\x01\x01" + b"\0" * 28 + b"\r" + b" record" + Z  # a dBASE table's shape
    (work / "cpm.txt").write_bytes(cpm)
    (work / "table.dbf").write_bytes(dbf)
    (work / "dated.txt").write_bytes(DATA + Z)
    when = 631152000_123456700  # 1990-01-01, to the 100 ns that NTFS keeps
    os.utime(work / "dated.txt", ns=(when, when))

    result = each(wine, ["--check", "--all", "cpm.txt", "table.dbf"], work)
    assert (result.code, result.stdout) == (1, report(
        f"cpm.txt: {FOUND}, 84 markers", "table.dbf: Skipped as binary"))
    assert result.screen == summary(2, removed=1, binary=1, check=True)

    result = each(wine, ["-a", "-k", "cpm.txt", "dated.txt"], work)
    assert (result.code, result.stdout) == (0, report(
        f"cpm.txt: {REMOVED}, 84 markers", f"dated.txt: {REMOVED}, 1 marker"))
    assert (work / "cpm.txt").read_bytes() == b"x" * 300
    assert (work / "dated.txt").read_bytes() == DATA
    assert (work / "dated.txt").stat().st_mtime_ns == when

    result = each(wine, ["-b", "-q", "table.dbf", "cpm.txt"], work)
    assert (result.code, result.stdout) == (0, report(f"table.dbf: {REMOVED}"))
    assert result.screen == summary(2, removed=1, without=1)
    assert (work / "table.dbf").read_bytes() == dbf[:-1]

    (work / "x.txt").write_bytes(DATA + Z)
    (work / "list").write_bytes(b"x.txt\0my letter.txt\0")
    (work / "my letter.txt").write_bytes(DATA + Z)
    result = each(wine, ["--files0-from", "list"], work)
    assert (result.code, result.stdout) == (0, report(
        f"x.txt: {REMOVED}", f"my letter.txt: {REMOVED}"))
    with open(work / "list", "rb") as names:
        result = each(wine, ["--files0-from=-"], work, stdin=names)
    assert (result.code, result.stdout) == (0, report(
        f"x.txt: {NO_MARKER}", f"my letter.txt: {NO_MARKER}"))


@pytest.mark.parametrize("args", [["-h"], ["--help"], ["/?"], ["--he", "file"]])
def test_help(wine, work, args):
    result = each(wine, args, work)
    assert result.code == 0
    assert result.stdout.startswith(b"Usage: eoftrim-each [OPTION]... [--] FILE...\n")
    assert b"--files0-from=F" in result.stdout


def test_version(wine, work):
    result = each(wine, ["--version"], work)
    assert (result.code, result.stdout) == (0, b"eoftrim-each " + VERSION + b"\n")


@pytest.mark.parametrize(
    "args, problem",
    [
        ([], "no file named"),
        (["-x", "f"], "unknown option '-x'"),
        (["--bogus", "f"], "unknown option '--bogus'"),
        (["--files0-from=list", "f"], "file names given with --files0-from"),
        (["/c", "f"], None),  # a name, as DOS switches are not this program's
    ],
)
def test_usage_errors(wine, work, args, problem):
    result = each(wine, args, work)
    if problem is None:
        assert (result.code, result.stdout) == (1, report("/c: File not found (02h)",
                                                          "f: File not found (02h)"))
        return
    assert (result.code, result.stdout) == (2, b"")
    assert result.screen == (f"eoftrim-each: {problem}; usage: eoftrim-each [-abckqr] "
                             "[--files0-from=F] [--] FILE...\r\n").encode()


def test_the_report_on_a_console_and_redirected(wine, work):
    names = ["Übersicht.txt", "日本語のメモ.txt"]  # in their order: U+00DC before U+65E5
    for name in names:
        (work / name).write_bytes(DATA + Z)
    terminal = Terminal(wine, ["-c", "*.txt"], work, program=EACH)
    assert terminal.finish() == 1
    # Written as UTF-16 to the console, which shows it as the terminal's UTF-8.
    for name in names:
        assert f"{name}: {FOUND}\r".encode() in terminal.raw
    assert "eoftrim-each: 2 files: 2 with marker," in terminal.shown()

    with open(work / "out.log", "wb") as out:
        terminal = Terminal(wine, ["*.txt"], work, program=EACH, stdout=out)
        assert terminal.finish() == 0
    assert (work / "out.log").read_bytes() == report(*(f"{n}: {REMOVED}" for n in names))
    assert "eoftrim-each: 2 files: 2 removed," in terminal.shown()
