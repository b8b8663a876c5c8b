"""The comparer itself: a run of the simulated PC matches the table, and each kind of wrong
answer in a copy of that run is reported, under the row it concerns."""

import datetime
import os
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import conform  # noqa: E402

TABLE = conform.Table()


@pytest.fixture(scope="module")
def good_run():
    program = os.environ.get("CONFORMANCE_SIM")
    if not program:
        pytest.fail("CONFORMANCE_SIM names no conformance_sim program")
    return conform.run_sim(TABLE, program)


def replace_line(old, new):
    """Replaces the whole output line that starts with `old` (a row name and a space)."""

    def change(run):
        lines = run.stdout.split(b"\r\n")
        hits = [i for i, line in enumerate(lines) if line.startswith(old.encode())]
        assert len(hits) == 1, f"no single line {old!r} in the run"
        if new is None:
            del lines[hits[0]]
        else:
            lines[hits[0]] = new.encode()
        run.stdout = b"\r\n".join(lines)

    return change


def insert_after(row, text):
    def change(run):
        marker = b"\r\n" + row.encode() + b" "
        start = run.stdout.index(marker) + 2
        end = run.stdout.index(b"\r\n", start) + 2
        run.stdout = run.stdout[:end] + text.encode() + run.stdout[end:]

    return change


def set_attr(name, value):
    def change(run):
        setattr(run, name, value(run) if callable(value) else value)

    return change


MUTATIONS = {
    "wrong code": (
        replace_line("wrong_mode.write_on_read ", "wrong_mode.write_on_read c=1 r=0006 "
                     "f=30313233343536373839"), "wrong_mode.write_on_read: c=1 r=0006"),
    "success where a failure is expected": (
        replace_line("open.missing ", "open.missing c=0 r=0005 d=-"), "open.missing:"),
    "file changed": (
        replace_line("wrong_mode.cut_on_read ", "wrong_mode.cut_on_read c=1 r=0005 f=3031"),
        "wrong_mode.cut_on_read:"),
    "field missing": (replace_line("read.one ", "read.one c=0 r=0001"), "read.one:"),
    "code no header names": (
        replace_line("closed.read ", "closed.read c=1 r=0007"), "07h is not a DOS code"),
    "zero failure code": (
        replace_line("closed.move ", "closed.move c=1 r=0000"), "00h is not a DOS code"),
    "failure code inside a field": (
        replace_line("open.in_directory ", "open.in_directory c=0 r=0005 d=!00FF"),
        "d= failure code FFh is not a DOS code"),
    "row missing": (replace_line("move.end_zero ", None), "move.end_zero: missing"),
    "row twice": (insert_after("read.one", "read.one c=0 r=0001 d=30\r\n"), "written twice"),
    "row not in the table": (insert_after("read.one", "read.setup c=1 r=0002\r\n"),
                             "not in the table"),
    "bare line feed": (insert_after("read.one", "x\n"), "does not end in CR LF"),
    "footer missing": (set_attr("stdout", lambda run: run.stdout[:-12]), "footer"),
    "banner missing": (set_attr("stdout", lambda run: run.stdout.split(b"\r\n", 3)[3]),
                       "banner"),
    "weekday wrong for the date": (
        replace_line("clock.date ", "clock.date y=2024 m=2 d=29 w=3"), "weekday 3"),
    "date not the clock's": (
        replace_line("clock.date ", "clock.date y=2024 m=3 d=1 w=5"), "the clock said"),
    "hour out of range": (
        replace_line("clock.time ", "clock.time h=24 m=59 s=59 hs=99"), "hour 24 outside"),
    "file time two seconds off": (
        replace_line("times.get ", "times.get c=0 r=0000 t=" + "%08X%08X" % (
            conform.dos_words(TABLE.mtime[1] + 2 * 10**9)) + "0" * 48),
        "times.get: t= starts"),
    "file times not 8 words": (
        replace_line("times.get ", "times.get c=0 r=0000 t=0000528F"), "not 8 words"),
    "set times not kept": (
        replace_line("times.set_read_write ", "times.set_read_write c=0 r=0000 same=0"),
        "times.set_read_write:"),
    "two files taken for one": (
        replace_line("identity.two_files ", "identity.two_files c=0 r=0000 eq=1"),
        "identity.two_files:"),
    "tail changed": (
        replace_line("tail ", "tail n=0A d=204F4E452074776F2034 cr=1"), "tail:"),
    "screen changed": (set_attr("screen", lambda run: run.screen.replace(b" EF", b"EF")),
                       "screen:"),
    "return code": (set_attr("exit_code", 1), "return code 1"),
}


def test_the_run_matches_the_table(good_run):
    assert conform.compare_run(TABLE, "sim", good_run) == []


@pytest.mark.parametrize("name", MUTATIONS)
def test_a_wrong_answer_is_reported(good_run, name):
    change, problem = MUTATIONS[name]
    run = conform.Run(good_run.stdout, good_run.screen, good_run.exit_code,
                      good_run.clock_before, good_run.clock_after)
    change(run)
    problems = conform.compare_run(TABLE, "sim", run)
    assert any(problem in p for p in problems), problems


AT = datetime.datetime(2026, 1, 1, 12, 0, 0)
MINUTE = datetime.timedelta(minutes=1)


@pytest.mark.parametrize("date, time, before, after, agrees", [
    ("y=2026 m=1 d=1 w=4", "h=12 m=0 s=0 hs=0", AT, AT + MINUTE, True),
    ("y=2026 m=1 d=1 w=4", "h=12 m=0 s=0 hs=0", AT + MINUTE, AT + 2 * MINUTE, False),
    ("y=2026 m=1 d=1 w=4", "h=12 m=0 s=0 hs=0", AT - 2 * MINUTE, AT - MINUTE, False),
    # The date read just before midnight, the time just after.
    ("y=2025 m=12 d=31 w=3", "h=0 m=0 s=0 hs=5", AT.replace(hour=0), AT.replace(hour=0), True),
    # A day early at any other time is wrong.
    ("y=2025 m=12 d=31 w=3", "h=12 m=0 s=0 hs=0", AT, AT + MINUTE, False),
])
def test_the_clock_rows_agree_with_the_host_clock(good_run, date, time, before, after, agrees):
    run = conform.Run(good_run.stdout, good_run.screen, 0, before, after)
    replace_line("clock.date ", "clock.date " + date)(run)
    replace_line("clock.time ", "clock.time " + time)(run)
    problems = conform.compare_run(TABLE, "sim", run)
    clock_problems = [p for p in problems if "the clock said" in p]
    assert len(clock_problems) == (0 if agrees else 1), problems
    assert len(problems) == len(clock_problems), problems


@pytest.mark.parametrize("line, error", [
    ("read.one c=0\n    posix: c=1\n", "must say why"),
    ("read.one c=0\n    beos: c=1  # why\n", "unknown platform"),
    ("read.one c=0\nread.one c=1\n", "twice"),
    ("read.one c\n", "bad field"),
])
def test_a_bad_table_is_refused(tmp_path, line, error):
    platforms = "".join(f"platform {p} checked none\n" for p in conform.PLATFORMS)
    table = tmp_path / "expected.txt"
    table.write_text(platforms + line)
    with pytest.raises(conform.TableError, match=error):
        conform.Table(table)
