#!/usr/bin/python3
"""Compares a backend's run of the conformance job with expected.txt.

  conform.py sim --program PATH                  run the simulated-PC driver and compare
  conform.py posix --program PATH --workdir DIR  run the Linux program in DIR and compare
  conform.py fixtures DIR                        make the fixtures in DIR (for other drivers)
  conform.py compare --platform NAME --stdout FILE [--screen FILE] [--exit-code N]
                     [--clock-before ISO --clock-after ISO]
                                                 compare a run another driver made

A driver for a new platform makes the fixtures, starts the job with the table's words, then
hands standard output, the screen as the platform lets it be read back, the return code and
the host clock before and after the run to `compare` (or to compare_run from Python).
Exit status 0 when every row agrees, 1 when not, 2 on a usage or table error and for a
platform the table marks unchecked (its disagreements are still listed).
"""

import argparse
import calendar
import datetime
import os
import pathlib
import pwd
import re
import resource
import shutil
import stat
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
TABLE = HERE / "expected.txt"
DOS_ERRORS = HERE.parents[1] / "platform" / "dos_errors.hpp"

PLATFORMS = ("sim", "sim_dos", "posix", "dos", "windows")
SCREEN_KINDS = ("grid", "bytes", "none")
# The POSIX run's descriptor limit; the table's open.too_many row for posix depends on it.
POSIX_DESCRIPTOR_LIMIT = 20


class TableError(Exception):
    pass


class Table:
    def __init__(self, path=TABLE):
        self.platforms = {}  # name -> (checked, screen kind)
        self.fixtures = []  # (kind, name, bytes); for a link, the bytes are its target's name
        self.mtime = None  # (name, nanoseconds since the epoch): the one file whose time is set
        self.words = []
        self.clock = None
        self.screen_grid = None
        self.screen_cursor = None
        self.screen_bytes = None
        self.rows = []  # names in order
        self.default = {}  # row -> fields
        self.overrides = {}  # (row, platform) -> fields
        self._parse(path)

    def _parse(self, path):
        row = None
        for number, raw in enumerate(path.read_text().splitlines(), 1):
            where = f"{path.name}:{number}"
            text = raw.split("#", 1)[0].rstrip() if not raw.lstrip().startswith("#") else ""
            if not text:
                continue
            if raw[0].isspace():
                if row is None or ":" not in text:
                    raise TableError(f"{where}: an override needs a row above and 'PLATFORM:'")
                if "#" not in raw or not raw.split("#", 1)[1].strip():
                    raise TableError(f"{where}: an override must say why after '#'")
                names, fields = text.split(":", 1)
                for platform in names.strip().split(","):
                    if platform not in PLATFORMS:
                        raise TableError(f"{where}: unknown platform {platform!r}")
                    if (row, platform) in self.overrides:
                        raise TableError(f"{where}: {row} has two lines for {platform}")
                    self.overrides[(row, platform)] = parse_fields(fields, where)
                continue
            key, _, rest = text.partition(" ")
            rest = rest.strip()
            if key == "platform":
                name, state, kind = rest.split()
                if name not in PLATFORMS or state not in ("checked", "unchecked"):
                    raise TableError(f"{where}: bad platform line")
                if kind not in SCREEN_KINDS:
                    raise TableError(f"{where}: unknown screen kind {kind!r}")
                self.platforms[name] = (state == "checked", kind)
            elif key in ("dir", "file", "rofile", "foreign", "link"):
                parts = rest.split()
                content = parts[1].encode() if len(parts) > 1 else b""
                self.fixtures.append((key, parts[0], content))
            elif key == "mtime":
                if self.mtime is not None:
                    raise TableError(f"{where}: a second mtime line")
                name, when = rest.split(None, 1)
                self.mtime = (name, parse_utc_nanoseconds(when))
            elif key == "words":
                self.words = rest.split()
            elif key == "clock":
                self.clock = datetime.datetime.strptime(rest + "0000", "%Y-%m-%d %H:%M:%S.%f")
            elif key == "screen-grid":
                self.screen_grid = rest.split("/")
            elif key == "screen-cursor":
                self.screen_cursor = tuple(int(v) for v in rest.split())
            elif key == "screen-bytes":
                self.screen_bytes = bytes.fromhex(rest)
            else:
                if key in self.default:
                    raise TableError(f"{where}: row {key} twice")
                row = key
                self.rows.append(key)
                self.default[key] = parse_fields(rest, where)
        missing = [p for p in PLATFORMS if p not in self.platforms]
        if missing:
            raise TableError(f"{path.name}: no platform line for {', '.join(missing)}")

    def expected(self, row, platform):
        return self.overrides.get((row, platform), self.default[row])

    def tail(self):
        return b"".join(b" " + word.encode() for word in self.words)


def parse_fields(text, where):
    fields = {}
    for item in text.split():
        key, sep, value = item.partition("=")
        if not sep or not key or not value or key in fields:
            raise TableError(f"{where}: bad field {item!r}")
        fields[key] = value
    return fields


def parse_utc_nanoseconds(text):
    """'YYYY-MM-DD HH:MM:SS.fraction' in UTC, as nanoseconds since the epoch."""
    whole, _, fraction = text.strip().partition(".")
    seconds = calendar.timegm(time.strptime(whole, "%Y-%m-%d %H:%M:%S"))
    return seconds * 10**9 + int(fraction.ljust(9, "0")[:9] or 0)


# How each platform's FileTimes hold the modification time: DOS's date and time words (local
# time, 2 s), Linux's seconds and nanoseconds, Windows' FILETIME (100 ns since 1601).
TIME_ENCODINGS = {"sim": "dos", "sim_dos": "dos", "dos": "dos", "posix": "unix",
                  "windows": "filetime"}
FILETIME_EPOCH = 116444736000000000  # 1970-01-01 in 100 ns units since 1601-01-01


def dos_words(nanoseconds):
    """The time and date words of DOS for a moment, in this machine's local time."""
    local = datetime.datetime.fromtimestamp(nanoseconds // 10**9)
    return (local.hour << 11 | local.minute << 5 | local.second // 2,
            (local.year - 1980) << 9 | local.month << 5 | local.day)


def mtime_words(encoding, nanoseconds):
    """The first words of FileTimes that hold the modification time, as the platform keeps it."""
    if encoding == "dos":
        return list(dos_words(nanoseconds))
    if encoding == "unix":
        seconds, fraction = divmod(nanoseconds, 10**9)
        return [seconds & 0xFFFFFFFF, seconds >> 32, fraction]
    ticks = FILETIME_EPOCH + nanoseconds // 100
    return [ticks & 0xFFFFFFFF, ticks >> 32]


def check_mtime(table, platform, name, got, problems):
    """t= of the row: its words, of which the first ones must be the fixture's mtime."""
    try:
        words = [int(got[i:i + 8], 16) for i in range(0, 64, 8)]
        if len(got) != 64:
            raise ValueError
    except ValueError:
        problems.append(f"{name}: t={got} is not 8 words in hexadecimal")
        return
    want = mtime_words(TIME_ENCODINGS[platform], table.mtime[1])
    if words[: len(want)] != want:
        problems.append(f"{name}: t= starts {' '.join(f'{w:08X}' for w in words[:len(want)])}, "
                        f"the modification time of {table.mtime[0]} as {platform} keeps it is "
                        f"{' '.join(f'{w:08X}' for w in want)}")


def named_dos_codes():
    """The codes platform/dos_errors.hpp names, from its X-macro list."""
    codes = {int(c, 16) for c in re.findall(r"X\(\w+,\s*0x([0-9A-Fa-f]+),", DOS_ERRORS.read_text())}
    if not codes:
        raise TableError(f"no codes found in {DOS_ERRORS}")
    return codes


class Run:
    """What one run of the job left: standard output, the screen, the return code, and the
    clock it should have read (set by the driver, or the host's around the run)."""

    def __init__(self, stdout, screen, exit_code, clock_before, clock_after):
        self.stdout = stdout
        self.screen = screen
        self.exit_code = exit_code
        self.clock_before = clock_before
        self.clock_after = clock_after


def split_output(stdout, problems):
    """The row lines between the three banner lines and the footer, as (name, fields)."""
    text = stdout.decode("latin-1")
    footer = "\r\n" + "=" * 34 + "\r\nExit code = "
    if not text.endswith(footer):
        problems.append("standard output does not end with the footer and 'Exit code = '")
    else:
        text = text[: -len(footer)]
    if "\n" in text.replace("\r\n", ""):
        problems.append("standard output has a line that does not end in CR LF")
    lines = text.split("\r\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) < 3 or lines[2] != "-" * 34:
        problems.append("standard output does not begin with the three banner lines")
    rows = []
    for line in lines[3:]:
        name, *items = line.split(" ")
        fields = {}
        for item in items:
            key, sep, value = item.partition("=")
            if not sep:
                problems.append(f"output line {line!r}: no field in {item!r}")
            fields[key] = value
        rows.append((name, fields))
    return rows


def check_codes(name, fields, codes, problems):
    """Every failure a row shows: a nonzero code that dos_errors.hpp names."""
    reported = []
    if fields.get("c") == "1" and "r" in fields:
        reported.append(("r", fields["r"]))
    reported += [(k, v[1:]) for k, v in fields.items() if v.startswith("!")]
    for key, value in reported:
        try:
            code = int(value, 16)
        except ValueError:
            problems.append(f"{name}: {key}= failure {value!r} is not a code")
            continue
        if code == 0 or code not in codes:
            problems.append(f"{name}: {key}= failure code {code:02X}h is not a DOS code "
                            f"that platform/dos_errors.hpp names")


def check_clock(table, run, actual, problems):
    date = actual.get("clock.date", {})
    time = actual.get("clock.time", {})
    try:
        year, month, day, weekday = (int(date[k]) for k in ("y", "m", "d", "w"))
        hour, minute, second, hundredths = (int(time[k]) for k in ("h", "m", "s", "hs"))
    except (KeyError, ValueError):
        problems.append("clock: the date or time row lacks a decimal field")
        return
    limits = [("month", month, 1, 12), ("day", day, 1, 31), ("weekday", weekday, 0, 6),
              ("hour", hour, 0, 23), ("minute", minute, 0, 59), ("second", second, 0, 59),
              ("hundredths", hundredths, 0, 99)]
    bad = [f"{what} {value} outside {low}-{high}" for what, value, low, high in limits
           if not low <= value <= high]
    if bad:
        problems.append("clock: " + ", ".join(bad))
        return
    try:
        got = datetime.datetime(year, month, day, hour, minute, second, hundredths * 10000)
    except ValueError as error:
        problems.append(f"clock: {error}")
        return
    if weekday != (got.isoweekday() % 7):
        problems.append(f"clock: weekday {weekday} for {got.date()}, which is a {got:%A}")
    # A request that straddles midnight pairs the old date with the new time: a time just
    # after midnight may come with the day before.
    slack = datetime.timedelta(seconds=2)
    candidates = [got]
    if got - got.replace(hour=0, minute=0, second=0, microsecond=0) <= slack:
        candidates.append(got + datetime.timedelta(days=1))
    if not any(run.clock_before - slack <= c <= run.clock_after + slack for c in candidates):
        problems.append(f"clock: read {got}, the clock said {run.clock_before} "
                        f"to {run.clock_after}")


def check_screen(table, kind, screen, problems):
    if kind == "grid":
        lines = screen.decode("latin-1").split("\n")
        want = table.screen_grid
        cursor_line = f"cursor {table.screen_cursor[0]} {table.screen_cursor[1]}"
        if lines[: len(want)] != want or lines[len(want): len(want) + 1] != [cursor_line]:
            problems.append(f"screen: {lines!r}, expected {want!r} then {cursor_line!r}")
    elif kind == "bytes":
        if screen != table.screen_bytes:
            problems.append(f"screen: {screen.hex().upper()}, expected "
                            f"{table.screen_bytes.hex().upper()}")


def compare_run(table, platform, run):
    """Returns the list of disagreements, empty when the run matches the table."""
    problems = []
    if not run.stdout:
        return [f"the job wrote nothing to standard output (return code {run.exit_code}); "
                f"screen: {run.screen[-400:]!r}"]
    codes = named_dos_codes()
    rows = split_output(run.stdout, problems)
    actual = {}
    for name, fields in rows:
        if name in actual:
            problems.append(f"{name}: written twice")
        actual[name] = fields
        check_codes(name, fields, codes, problems)
    got_order = [name for name, _ in rows]
    if got_order != [n for n in table.rows if n in actual] or set(actual) - set(table.rows):
        extra = [n for n in got_order if n not in table.default]
        problems.append(f"rows out of order or not in the table: {extra or got_order}")
    clock_rows = False
    for name in table.rows:
        want = table.expected(name, platform)
        got = actual.get(name)
        if got is None:
            problems.append(f"{name}: missing; expected {format_fields(want)}")
            continue
        mismatch = set(want) != set(got) or any(
            value not in ("*", "clock", "mtime") and got[key] != value
            for key, value in want.items())
        clock_rows |= "clock" in want.values()
        for key, value in want.items():
            if value == "mtime" and key in got:
                check_mtime(table, platform, name, got[key], problems)
        if mismatch:
            problems.append(f"{name}: {format_fields(got)}; expected {format_fields(want)}")
    if clock_rows:
        check_clock(table, run, actual, problems)
    check_screen(table, table.platforms[platform][1], run.screen, problems)
    if run.exit_code != 0:
        problems.append(f"return code {run.exit_code}, expected 0")
    return problems


def format_fields(fields):
    return " ".join(f"{k}={v}" for k, v in fields.items())


def report(platform, problems):
    if problems:
        print(f"conformance on {platform}: {len(problems)} disagreement(s) with {TABLE.name}")
        for problem in problems:
            print("  " + problem)
        return 1
    print(f"conformance on {platform}: every row as {TABLE.name} says")
    return 0


def make_fixtures(table, directory, owner=None, foreign_owner=False):
    """The fixtures in a fresh `directory`, owned by `owner` (uid, gid) when given. A "foreign"
    file is a plain one unless `foreign_owner`: then it belongs to another user than the one
    who runs the job (root's, left out of the chown; without root, a link to a file of
    another user's)."""
    directory = pathlib.Path(directory)
    if directory.exists():
        shutil.rmtree(directory)
    directory.mkdir(parents=True)
    foreign = []
    for kind, name, content in table.fixtures:
        path = directory / name
        if kind == "dir":
            path.mkdir(parents=True, exist_ok=True)
        elif kind == "link":
            os.link(directory / content.decode(), path)
        elif kind == "foreign" and foreign_owner and owner is None:
            path.symlink_to(file_of_another_user())
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content)
            if kind == "rofile":
                path.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
            if kind == "foreign":
                foreign.append(path)
    if owner is not None:
        for path in [directory, *directory.rglob("*")]:
            if not (foreign_owner and path in foreign):
                os.chown(path, *owner)
    if table.mtime is not None:
        os.utime(directory / table.mtime[0], ns=(table.mtime[1], table.mtime[1]))


def file_of_another_user():
    for candidate in (pathlib.Path(sys.executable).resolve(), pathlib.Path("/etc/passwd")):
        if candidate.exists() and candidate.stat().st_uid != os.geteuid():
            return candidate
    raise TableError("no file of another user to link the foreign fixture to")


def run_sim(table, program, platform="sim"):
    """The simulated PC as it is run by the tests ("sim"), or accepting a position before the
    start of a file as DOS does ("sim_dos")."""
    args = [program] + (["accept-seek-before-start"] if platform == "sim_dos" else [])
    for kind, name, content in table.fixtures:
        if kind == "link":
            args += [kind, name, content.decode()]
        else:
            args += [kind, name] + ([content.hex()] if kind != "dir" else [])
    if table.mtime is not None:
        args += ["times", table.mtime[0], *(str(w) for w in dos_words(table.mtime[1]))]
    args += ["tail", table.tail().decode()]
    c = table.clock
    args += ["clock"] + [str(v) for v in (c.year, c.month, c.day, c.isoweekday() % 7, c.hour,
                                          c.minute, c.second, c.microsecond // 10000)]
    done = subprocess.run(args, capture_output=True, timeout=60)
    return Run(done.stdout, done.stderr, done.returncode, table.clock, table.clock)


def run_posix(table, program, workdir):
    """Runs the program in a fresh directory of fixtures, without a controlling terminal (the
    screen is then standard error), with a fixed descriptor limit, and as an unprivileged user
    when started as root, so that the read-only file is read-only."""
    nobody = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
    prefix = []
    if nobody:
        prefix = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                  "--clear-groups", "--"]
    make_fixtures(table, workdir, (nobody.pw_uid, nobody.pw_gid) if nobody else None,
                  foreign_owner=True)

    def limit_descriptors():
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (POSIX_DESCRIPTOR_LIMIT, hard))

    before = datetime.datetime.now()
    done = subprocess.run([*prefix, str(pathlib.Path(program).resolve()), *table.words],
                          cwd=workdir, stdin=subprocess.DEVNULL, capture_output=True,
                          start_new_session=True, preexec_fn=limit_descriptors, timeout=60)
    after = datetime.datetime.now()
    return Run(done.stdout, done.stderr, done.returncode, before, after)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    sim = sub.add_parser("sim")
    sim.add_argument("--program", required=True)
    sim.add_argument("--platform", default="sim", choices=("sim", "sim_dos"))
    posix = sub.add_parser("posix")
    posix.add_argument("--program", required=True)
    posix.add_argument("--workdir", required=True)
    fixtures = sub.add_parser("fixtures")
    fixtures.add_argument("directory")
    compare = sub.add_parser("compare")
    compare.add_argument("--platform", required=True, choices=PLATFORMS)
    compare.add_argument("--stdout", required=True)
    compare.add_argument("--screen")
    compare.add_argument("--exit-code", type=int, required=True)
    compare.add_argument("--clock-before", type=datetime.datetime.fromisoformat)
    compare.add_argument("--clock-after", type=datetime.datetime.fromisoformat)
    args = parser.parse_args(argv)

    try:
        table = Table()
    except (TableError, ValueError) as error:
        print(f"conform.py: {error}", file=sys.stderr)
        return 2
    if args.command == "fixtures":
        make_fixtures(table, args.directory)
        print(" ".join(table.words))
        return 0
    platform = args.platform if args.command in ("compare", "sim") else args.command
    if args.command == "sim":
        run = run_sim(table, args.program, platform)
    elif args.command == "posix":
        run = run_posix(table, args.program, args.workdir)
    else:
        clock = args.clock_before, args.clock_after or args.clock_before
        if clock[0] is None and any("clock" in table.default[r].values() for r in table.rows):
            print("conform.py: --clock-before is needed for the clock rows", file=sys.stderr)
            return 2
        screen = pathlib.Path(args.screen).read_bytes() if args.screen else b""
        run = Run(pathlib.Path(args.stdout).read_bytes(), screen, args.exit_code, *clock)
    status = report(platform, compare_run(table, platform, run))
    if not table.platforms[platform][0]:
        # Shown, never passed: the table's answers for it are still guesses.
        print(f"conform.py: {platform} is marked unchecked in {TABLE.name}; correct its rows "
              f"and mark it checked", file=sys.stderr)
        return 2
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
