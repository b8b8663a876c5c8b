"""What every build of eoftrim writes, shared by the tests of the Linux, DOS and Windows
programs: the harness's standard output and the screen of one outcome."""

import os

import pytest

RULE = b"=" * 34
BANNER_START = b"======= TOVAK Test Harness =======\r\nVersion 1.0   "
# The credit of the build under test: ctest passes its version on (from the file VERSION).
VERSION = os.environ.get("EOFTRIM_VERSION", "(unset)").encode()
CREDIT = b"eoftrim " + VERSION
STDOUT_TEXT_START = BANNER_START + CREDIT + b"   Aug 90\r\n"
FOOTER = b"\r\n" + RULE + b"\r\nExit code = "

Z = b"\x1a"
DATA = b"first line\r\nsecond line\r\n"

# One run on a file: its bytes before, the message, the code, its bytes after.
FILE_OUTCOMES = [
    pytest.param(DATA + Z, "EOF removed sucessfully", 0, DATA, id="marker"),
    pytest.param(Z, "EOF removed sucessfully", 0, b"", id="only-marker"),
    pytest.param(DATA + Z + Z, "EOF removed sucessfully", 0, DATA + Z, id="two-markers"),
    pytest.param(Z + DATA, "No EOF marker found", 0, Z + DATA, id="marker-first"),
    pytest.param(DATA + Z + b"\n", "No EOF marker found", 0, DATA + Z + b"\n",
                 id="marker-before-lf"),
    pytest.param(b"", "Invalid location", 0x19, b"", id="empty"),
]

# Where eoftrim-each -b says otherwise for one of these files, by id: an empty file has no
# marker there, which is not a failure.
EACH_OUTCOMES = {"empty": ("No EOF marker found", 0)}


class Result:
    def __init__(self, code, stdout, screen):
        self.code = code
        self.stdout = stdout
        self.screen = screen

    def __repr__(self):
        return f"Result(code={self.code}, stdout={self.stdout!r}, screen={self.screen!r})"


def screen_of(message, code):
    """What the program writes to the screen: the message line, then the code and 'H'."""
    return message.encode() + b"\r\n" + b"%02XH" % code


def assert_banner_and_footer(stdout):
    """Standard output is the banner's three 34-column lines and the footer, nothing else."""
    assert stdout.startswith(STDOUT_TEXT_START)
    lines = stdout.split(b"\r\n")
    assert [len(line) for line in lines[:3]] == [34, 34, 34]
    assert lines[2] == b"-" * 34
    assert stdout == b"\r\n".join(lines[:3]) + b"\r\n" + FOOTER


# A sparse file whose last byte, the marker, sits at position 2**32, whose low 32 bits are 0:
# a position cut to 32 bits would empty the file.
HUGE_SIZE = 2**32 + 1


def make_huge_file(path):
    with open(path, "wb") as f:
        f.write(b"head")
        f.seek(HUGE_SIZE - 1)
        f.write(Z)


def assert_huge_file_lost_its_last_byte(path):
    assert path.stat().st_size == HUGE_SIZE - 1
    with open(path, "rb") as f:
        assert f.read(4) == b"head"
