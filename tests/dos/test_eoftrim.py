"""EOFTRIM.COM in DOSBox: every outcome, on real files of a mounted folder, in one boot.

Each case runs in its own cleared screen; its return code, standard output, screen and
file are compared afterwards. The failures DOSBox never produces by itself come from the
resident fault injector (FAULT FUNCTION N CODE: the N-th call of that INT 21h function fails
with CODE).
"""

import re
import subprocess
from dataclasses import dataclass, field

import pytest

import dosbox
from conftest import DOS_DIR, image, program
from outcomes import CREDIT

BANNER = re.compile(
    rb"======= TOVAK Test Harness =======\r\n"
    rb"Version 1\.0   " + re.escape(CREDIT) + rb"   Aug 90\r\n"
    rb"-{34}\r\n"
)
FOOTER = b"\r\n" + b"=" * 34 + b"\r\nExit code = "
SUCCESS = "EOF removed sucessfully"
NO_MARKER = "No EOF marker found"


# The first instructions at 100h, up to the first jump: the stack, then the .bss, then the
# harness, before any compiled code.
def _entry(com, elf):
    symbols = {}
    for line in subprocess.run(["nm", elf], capture_output=True, text=True, check=True).stdout.splitlines():
        address, _, name = line.split()
        symbols[name] = int(address, 16)
    listing = subprocess.run(
        ["objdump", "-D", "-b", "binary", "-m", "i8086", "--adjust-vma=0x100",
         "--no-show-raw-insn", com], capture_output=True, text=True, check=True).stdout
    instructions = []
    for line in listing.splitlines():
        match = re.fullmatch(r"\s*([0-9a-f]+):\s+(.*?)\s*", line)
        if match:
            instructions.append(" ".join(match.group(2).split()))
            if instructions[-1].startswith("jmp"):
                break
    return symbols, instructions


def test_start_up_runs_before_any_compiled_code():
    assert program("EOFTRIM").stat().st_size <= 1024
    # In the image as the packed program's stub unpacks it at 100h.
    symbols, instructions = _entry(image("EOFTRIM"), DOS_DIR / "EOFTRIM.elf")
    assert symbols["dos_start"] == 0x100
    assert instructions[0] == "movzwl %sp,%esp"
    clear = instructions.index("rep stos %al,%es:(%di)")
    assert {f"mov ${symbols['dos_bss_start']:#x},%di",
            f"mov ${symbols['dos_bss_size']:#x},%cx"} <= set(instructions[1:clear])
    assert instructions[-1] == f"jmp {symbols['_Z13harness_startv']:#x}"


@dataclass
class Case:
    name: str
    tail: str  # what follows EOFTRIM on the command line
    message: str
    code: int
    files: dict = field(default_factory=dict)  # DOS name: bytes before the run
    after: dict = field(default_factory=dict)  # DOS name: bytes after; unchanged if absent
    fault: str = ""  # FUNCTION N CODE for the fault injector
    redirected: bool = True
    read_only: tuple = ()


CASES = [
    Case("no_argument", "", "Filename not specified", 0, {"UNTOUCH.TXT": b"a\x1a"}),
    Case("missing_file", "NONE.TXT", "File not found", 0x02),
    Case("missing_directory", "NODIR\\NONE.TXT", "File not found", 0x03),
    Case("read_only", "RO.TXT", "File not found", 0x05, {"RO.TXT": b"ro\x1a"},
         read_only=("RO.TXT",)),
    Case("last_byte_marker", "LAST.TXT", SUCCESS, 0, {"LAST.TXT": b"line\r\n\x1a"},
         {"LAST.TXT": b"line\r\n"}),
    Case("single_marker", "ONE.TXT", SUCCESS, 0, {"ONE.TXT": b"\x1a"}, {"ONE.TXT": b""}),
    Case("marker_not_last", "INNER.TXT", NO_MARKER, 0, {"INNER.TXT": b"a\x1ab"}),
    Case("marker_before_newline", "NL.TXT", NO_MARKER, 0, {"NL.TXT": b"a\x1a\r\n"}),
    # DOS accepts the position before the start, so the read yields no byte.
    Case("empty_file", "EMPTY.TXT", "Cannot read file", 0, {"EMPTY.TXT": b""}),
    Case("words_after_name", "WORDS.TXT more words", SUCCESS, 0, {"WORDS.TXT": b"w\x1a"},
         {"WORDS.TXT": b"w"}),
    Case("not_redirected", "SCREEN.TXT", SUCCESS, 0, {"SCREEN.TXT": b"s\x1a"},
         {"SCREEN.TXT": b"s"}, redirected=False),
    Case("open_fails", "F1.TXT", "File not found", 0x04, {"F1.TXT": b"f\x1a"}, fault="3D 1 4"),
    Case("first_seek_fails", "F2.TXT", "Invalid location", 0x19, {"F2.TXT": b"f\x1a"},
         fault="42 1 19"),
    Case("read_fails", "F3.TXT", "Cannot read file", 0x1E, {"F3.TXT": b"f\x1a"},
         fault="3F 1 1E"),
    Case("second_seek_fails", "F4.TXT", "Invalid location", 0x19, {"F4.TXT": b"f\x1a"},
         fault="42 2 19"),
    Case("truncation_fails", "F5.TXT", "Cannot truncate file", 0x1D, {"F5.TXT": b"f\x1a"},
         fault="40 1 1D"),
    # The byte is gone; the return code tells that the close failed.
    Case("close_fails", "F6.TXT", SUCCESS, 0x06, {"F6.TXT": b"f\x1a"}, {"F6.TXT": b"f"},
         fault="3E 1 6"),
]

# One file that ends in two markers, over three runs.
TWICE = {"TWICE.TXT": b"ab\x1a\x1a"}
RUNS = [
    Case("two_markers_run_1", "TWICE.TXT", SUCCESS, 0, TWICE, {"TWICE.TXT": b"ab\x1a"}),
    Case("two_markers_run_2", "TWICE.TXT", SUCCESS, 0, {}, {"TWICE.TXT": b"ab"}),
    Case("two_markers_run_3", "TWICE.TXT", NO_MARKER, 0, {}, {"TWICE.TXT": b"ab"}),
]
ALL = CASES + RUNS


def _commands(index, case):
    out = f" >O{index}" if case.redirected else ""
    lines = []
    if case.fault:
        lines.append(f"FAULT {case.fault}")
    lines += ["CLS", f"EOFTRIM {case.tail}{out}".replace("  ", " "), f"CALL RC R{index}"]
    if case.fault:
        lines.append("FAULT")
    lines.append(f"SCRDUMP S{index}")
    for name in case.after:
        if case in RUNS:
            lines.append(f"COPY {name} A{index}.SNP >NUL")
    return lines


@pytest.fixture(scope="module")
def drive():
    files, read_only, commands = {}, [], ["FAULT"]
    for index, case in enumerate(ALL):
        files.update(case.files)
        read_only += case.read_only
        commands += _commands(index, case)
    programs = [program(name) for name in ("EOFTRIM", "SCRDUMP", "FAULT")]
    folder = dosbox.boot(programs, files, commands, read_only=read_only)
    yield folder
    dosbox.remove(folder)


def _file_after(drive, index, case, name):
    if case in RUNS:
        return (drive / f"A{index}.SNP").read_bytes()
    return (drive / name).read_bytes()


@pytest.mark.parametrize("index,case", list(enumerate(ALL)), ids=[c.name for c in ALL])
def test_outcome(drive, index, case):
    code = int((drive / f"R{index}").read_text())
    lines, cursor = dosbox.screen((drive / f"S{index}").read_bytes())
    digits = b"%02XH" % case.code
    assert code == case.code
    if case.redirected:
        stdout = (drive / f"O{index}").read_bytes()
        assert BANNER.fullmatch(stdout[: -len(FOOTER)]) and stdout.endswith(FOOTER), stdout
        assert lines == [case.message.encode(), digits] + [b""] * 23
        assert cursor == (1, 3)
    else:
        assert BANNER.fullmatch(b"\r\n".join(lines[:3]) + b"\r\n"), lines
        assert lines[3:] == [case.message.encode(), b"", b"=" * 34,
                             b"Exit code = " + digits] + [b""] * 18
        assert cursor == (6, 15)
    for name, before in case.files.items():
        expected = case.after.get(name, before)
        assert _file_after(drive, index, case, name) == expected
    for name, expected in case.after.items():
        assert _file_after(drive, index, case, name) == expected
