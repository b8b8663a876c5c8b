"""EOFEACH.COM in DOSBox: names and patterns, the switches, failures, errorlevels, in one boot.

Each case runs in a folder of its own (C<index>), its report redirected to a file and its
screen, where the summary and the usage go, dumped afterwards. Failures DOSBox never
produces come from the resident fault injector (FAULT FUNCTION N CODE).
"""

from dataclasses import dataclass, field

import pytest

import dosbox
from conftest import DOS_DIR, image, program
from test_eoftrim import _entry

REMOVED = "EOF removed sucessfully"
NO_MARKER = "No EOF marker found"
USAGE = b"EOFEACH [/C] [/A] [/K] [/B] name..."
TEXT = b"line\r\n\x1a"
CUT = b"line\r\n"
CPM = b"x" * 300 + b"\x1a" * 84
DBF = b"\x03\x5a\x0c\x18\x01\x00\x00\x00\x41\x00\x0b\x00" + b"\x00" * 20 + b"\x0d x\x1a"


def summary(files, removed=0, without=0, binary=0, failed=0, check=False):
    return (f"EOFEACH: {files} file{'' if files == 1 else 's'}: {removed} "
            f"{'with marker' if check else 'removed'}, {without} without marker, "
            f"{binary} skipped as binary, {failed} failed").encode()


@dataclass
class Case:
    name: str
    tail: str  # what follows EOFEACH on the command line
    lines: list  # the report, in order
    screen: bytes  # the first line of the screen
    code: int
    files: dict = field(default_factory=dict)  # name in the case's folder: bytes before
    after: dict = field(default_factory=dict)  # name: bytes after; unchanged if absent
    fault: str = ""
    read_only: tuple = ()
    ordered: bool = True  # False where a pattern matches several files, in the folder's order


CASES = [
    Case("star", "*.TXT", ["A.TXT: " + REMOVED, "B.TXT: " + NO_MARKER], summary(2, 1, 1), 0,
         {"A.TXT": TEXT, "B.TXT": b"b", "N.DBF": TEXT}, {"A.TXT": CUT}, ordered=False),
    Case("question_mark", "?.TXT", ["A.TXT: " + REMOVED], summary(1, 1), 0,
         {"A.TXT": TEXT, "AB.TXT": TEXT}, {"A.TXT": CUT}),
    # DOS's rule: a star matches the rest of its part, whatever follows it there.
    Case("star_ends_its_part", "A*B.T*X", ["AXY.TXT: " + REMOVED], summary(1, 1), 0,
         {"AXY.TXT": TEXT}, {"AXY.TXT": CUT}),
    Case("several_in_order", "B.TXT A*.* NONE.TXT",
         ["B.TXT: " + NO_MARKER, "A.TXT: " + REMOVED, "NONE.TXT: File not found (02h)"],
         summary(3, 1, 1, failed=1), 1, {"A.TXT": TEXT, "B.TXT": b"b"}, {"A.TXT": CUT}),
    Case("pattern_matching_nothing", "*.XYZ", ["*.XYZ: File not found (02h)"],
         summary(1, failed=1), 1, {"A.TXT": TEXT}),
    Case("pattern_in_a_folder", "SUB\\*.TXT", ["SUB\\A.TXT: " + REMOVED], summary(1, 1), 0,
         {"SUB/A.TXT": TEXT}, {"SUB/A.TXT": CUT}),
    Case("pattern_in_a_missing_folder", "NODIR\\*.TXT", ["NODIR\\*.TXT: File not found (03h)"],
         summary(1, failed=1), 1),
    Case("dollar_in_names", "D$.TXT D*.TXT", ["D$.TXT: " + REMOVED, "D$.TXT: " + NO_MARKER],
         summary(2, 1, 1), 0, {"D$.TXT": b"$\x1a"}, {"D$.TXT": b"$"}),
    Case("missing_file", "NONE.TXT", ["NONE.TXT: File not found (02h)"], summary(1, failed=1), 1),
    Case("missing_folder", "NODIR\\A.TXT", ["NODIR\\A.TXT: File not found (03h)"],
         summary(1, failed=1), 1),
    Case("read_only", "RO.TXT", ["RO.TXT: File not found (05h)"], summary(1, failed=1), 1,
         {"RO.TXT": TEXT}, read_only=("RO.TXT",)),
    Case("empty_file", "E.TXT", ["E.TXT: " + NO_MARKER], summary(1, without=1), 0, {"E.TXT": b""}),
    Case("empty_file_binary", "/B E.TXT", ["E.TXT: " + NO_MARKER], summary(1, without=1), 0,
         {"E.TXT": b""}),
    Case("check", "/C *.TXT", ["A.TXT: EOF marker found", "B.TXT: " + NO_MARKER],
         summary(2, 1, 1, check=True), 1, {"A.TXT": TEXT, "B.TXT": b"b"}, ordered=False),
    Case("check_clean", "/c B.TXT", ["B.TXT: " + NO_MARKER], summary(1, without=1, check=True),
         0, {"B.TXT": b"b"}),
    Case("one_marker_by_default", "P.TXT", ["P.TXT: " + REMOVED], summary(1, 1), 0,
         {"P.TXT": CPM}, {"P.TXT": CPM[:-1]}),
    Case("all", "/A P.TXT", ["P.TXT: " + REMOVED + ", 84 markers"], summary(1, 1), 0,
         {"P.TXT": CPM}, {"P.TXT": CPM[:300]}),
    Case("check_all_after_the_name", "P.TXT /C/A", ["P.TXT: EOF marker found, 84 markers"],
         summary(1, 1, check=True), 1, {"P.TXT": CPM}),
    Case("binary_spared", "*.DBF", ["N.DBF: Skipped as binary"], summary(1, binary=1), 0,
         {"N.DBF": DBF}),
    Case("binary_treated", "/B N.DBF", ["N.DBF: " + REMOVED], summary(1, 1), 0,
         {"N.DBF": DBF}, {"N.DBF": DBF[:-1]}),
    # DOSBox 0.74's 5701h changes nothing: the calls are shown by failing them.
    Case("keep_date", "/K A.TXT", ["A.TXT: " + REMOVED], summary(1, 1), 0, {"A.TXT": TEXT},
         {"A.TXT": CUT}),
    Case("keep_date_cannot_be_set", "/K A.TXT", ["A.TXT: Cannot keep the date (05h)"],
         summary(1, failed=1), 1, {"A.TXT": TEXT}, fault="57 2 5"),
    Case("keep_date_lost_after_the_cut", "/K A.TXT",
         ["A.TXT: EOF removed sucessfully but the date not kept (05h)"], summary(1, failed=1), 1,
         {"A.TXT": TEXT}, {"A.TXT": CUT}, fault="57 3 5"),
    Case("no_date_calls_without_keep", "A.TXT", ["A.TXT: " + REMOVED], summary(1, 1), 0,
         {"A.TXT": TEXT}, {"A.TXT": CUT}, fault="57 1 5"),
    Case("open_fails", "A.TXT", ["A.TXT: File not found (04h)"], summary(1, failed=1), 1,
         {"A.TXT": TEXT}, fault="3D 1 4"),
    Case("seek_fails", "A.TXT", ["A.TXT: Invalid location (19h)"], summary(1, failed=1), 1,
         {"A.TXT": TEXT}, fault="42 1 19"),
    Case("read_fails", "A.TXT", ["A.TXT: Cannot read file (1Eh)"], summary(1, failed=1), 1,
         {"A.TXT": TEXT}, fault="3F 1 1E"),
    Case("truncation_fails", "A.TXT", ["A.TXT: Cannot truncate file (1Dh)"],
         summary(1, failed=1), 1, {"A.TXT": TEXT}, fault="40 1 1D"),
    Case("close_fails", "A.TXT", ["A.TXT: " + REMOVED + " (06h)"], summary(1, failed=1), 1,
         {"A.TXT": TEXT}, {"A.TXT": CUT}, fault="3E 1 6"),
    Case("find_first_fails", "*.TXT", ["*.TXT: File not found (1Fh)"], summary(1, failed=1), 1,
         {"A.TXT": TEXT}, fault="4E 1 1F"),
    Case("find_next_fails", "A.TXT *.TXT",
         ["A.TXT: " + NO_MARKER, "A.TXT: " + NO_MARKER, "*.TXT: Cannot read directory (1Fh)"],
         summary(3, without=2, failed=1), 1, {"A.TXT": b"a"}, fault="4F 1 1F"),
    # The first line cannot be written: nothing more is touched.
    Case("report_fails", "A.TXT B.TXT", [], summary(1, 1), 1, {"A.TXT": TEXT, "B.TXT": TEXT},
         {"A.TXT": CUT}, fault="40 2 1D"),
    Case("unknown_switch", "/X A.TXT", [], USAGE, 2, {"A.TXT": TEXT}),
    Case("switch_of_two_letters", "/CA A.TXT", [], USAGE, 2, {"A.TXT": TEXT}),
    Case("slash_alone", "A.TXT /", [], USAGE, 2, {"A.TXT": TEXT}),
    Case("no_name", "/C", [], USAGE, 2),
    # Asked for, the usage goes to the report and nothing is treated; after an error it does not.
    Case("help_with_a_name", "/? A.TXT", [USAGE.decode()], b"", 0, {"A.TXT": TEXT}),
    Case("help_with_an_unknown_switch", "/? /X A.TXT", [], USAGE, 2, {"A.TXT": TEXT}),
    Case("switch_against_a_name", "P.TXT/C", ["P.TXT: EOF marker found"],
         summary(1, 1, check=True), 1, {"P.TXT": CPM}),
]


def _commands(index, case):
    lines = [f"CD \\C{index}"]
    if case.fault:
        lines.append(f"\\FAULT {case.fault}")
    lines += ["CLS", f"\\EOFEACH {case.tail} >\\O{index}", f"CALL \\RC \\R{index}"]
    if case.fault:
        lines.append("\\FAULT")
    lines += [f"\\SCRDUMP \\S{index}", "CD \\"]
    return lines


@pytest.fixture(scope="module")
def drive():
    files, read_only = {}, []
    commands = ["FAULT", "EOFEACH /? >HELP", "CALL RC RHELP"]
    for index, case in enumerate(CASES):
        files[f"C{index}/KEEP"] = b""
        files.update({f"C{index}/{name}": data for name, data in case.files.items()})
        read_only += [f"C{index}/{name}" for name in case.read_only]
        commands += _commands(index, case)
    programs = [program(name) for name in ("EOFEACH", "SCRDUMP", "FAULT")]
    folder = dosbox.boot(programs, files, commands, read_only=read_only, timeout=60)
    yield folder
    dosbox.remove(folder)


@pytest.mark.parametrize("index,case", list(enumerate(CASES)), ids=[c.name for c in CASES])
def test_case(drive, index, case):
    code = int((drive / f"R{index}").read_text())
    report = (drive / f"O{index}").read_bytes()
    lines, _ = dosbox.screen((drive / f"S{index}").read_bytes())
    expected = [line.encode() + b"\r\n" for line in case.lines]
    got = report.splitlines(keepends=True)
    assert b"".join(got) == report and all(line.endswith(b"\r\n") for line in got)
    assert (got if case.ordered else sorted(got)) == expected
    assert lines == [case.screen] + [b""] * 24
    assert code == case.code
    folder = drive / f"C{index}"
    for name, before in case.files.items():
        assert (folder / name).read_bytes() == case.after.get(name, before), name


def test_help(drive):
    text = (drive / "HELP").read_bytes()
    assert text.startswith(USAGE + b"\r\n")
    for switch in (b"/C", b"/A", b"/K", b"/B"):
        assert switch in text
    assert int((drive / "RHELP").read_text()) == 0


def test_start_up_comes_first():
    # In the image as the packed program's stub unpacks it at 100h.
    symbols, instructions = _entry(image("EOFEACH"), DOS_DIR / "EOFEACH.elf")
    assert symbols["dos_start"] == 0x100
    assert instructions[0] == "movzwl %sp,%esp"
    assert instructions[-1] == f"jmp {symbols['_Z13harness_startv']:#x}"
