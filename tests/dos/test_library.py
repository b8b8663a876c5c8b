"""The library's keyboard and clock routines on DOS, in one DOSBox boot.

KEYS puts key words into the BIOS keyboard buffer and calls get_line or get_number; CLOCK
prints get_date_time's record. Both are built with the DOS backend, as EOFTRIM.COM is.
"""

import datetime
import time

import pytest

import dosbox
from conftest import program

ENTER, BACKSPACE, F1 = 0x1C0D, 0x0E08, 0x3B00
# Scan codes of a US keyboard for the keys typed below.
SCAN = {c: s for s, row in ((0x02, "1234567890"), (0x10, "qwertyuiop"), (0x1E, "asdfghjkl"),
                            (0x2C, "zxcvbnm")) for c, s in zip(row, range(s, s + len(row)))}
SCAN[" "] = 0x39


def keys(*parts):
    """Key words from text (typed as is) and key words (ints)."""
    words = []
    for part in parts:
        if isinstance(part, str):
            words += [SCAN[c] << 8 | ord(c) for c in part]
        else:
            words.append(part)
    return words


# name, limit, keys, result, stored line (without the NUL), echo left on the screen
LINES = [
    ("typed_with_backspace", 6, keys("12", BACKSPACE, "3", ENTER), 3, b"13", b"13"),
    ("enter_alone", 6, keys(ENTER), 1, b"", b""),
    ("backspace_on_empty", 6, keys(BACKSPACE, "a", ENTER), 2, b"a", b"a"),
    ("limit_ignores_sixth", 6, keys("abcdefg", ENTER), 6, b"abcde", b"abcde"),
    ("backspace_at_limit", 6, keys("abcdef", BACKSPACE, "x", ENTER), 6, b"abcdx", b"abcdx"),
    ("key_without_character", 6, keys("a", F1, "b", ENTER), 4, b"a\0b", b"a\0b"),
    ("limit_one", 1, keys("ab", ENTER), 1, b"", b""),
]

# name, keys, value
NUMBERS = [
    ("enter_alone", keys(ENTER), 0),
    ("digits", keys("123", ENTER), 123),
    ("letter_counts_as_its_code", keys("1a", ENTER), 59),
    ("blank_counts_240", keys(" ", ENTER), 240),
    ("wraps_at_16_bits", keys("99999", ENTER), 99999 % 65536),
    ("five_characters_at_most", keys("123456", ENTER), 12345),
]

# get_key hands the BIOS key word over whole: scan code and character.
KEY_WORDS = keys(ENTER, F1, "a", BACKSPACE, 0x011B)


def _hex(words):
    return "".join("%04X" % w for w in words)


@pytest.fixture(scope="module")
def drive():
    commands = []
    for i, (_, limit, words, *_rest) in enumerate(LINES):
        commands += ["CLS", f"KEYS L {limit:X} {_hex(words)} >L{i}", f"SCRDUMP LS{i}"]
    for i, (_, words, _value) in enumerate(NUMBERS):
        commands += ["CLS", f"KEYS N {_hex(words)} >N{i}", f"SCRDUMP NS{i}"]
    commands += [f"KEYS K {_hex(KEY_WORDS)} >KEYWORDS", "CLOCK >CLOCK"]
    programs = [program(name) for name in ("KEYS", "CLOCK", "SCRDUMP")]
    before = time.time()
    folder = dosbox.boot(programs, {}, commands)
    yield folder, before, time.time()
    dosbox.remove(folder)


@pytest.mark.parametrize("index", range(len(LINES)), ids=[c[0] for c in LINES])
def test_get_line(drive, index):
    folder, _, _ = drive
    _, _, _, result, stored, echo = LINES[index]
    answer = (folder / f"L{index}").read_text().split()
    assert answer[0] == "L" and int(answer[1], 16) == result
    assert bytes(int(b, 16) for b in answer[2:]) == stored + b"\0"
    lines, cursor = dosbox.screen((folder / f"LS{index}").read_bytes())
    assert lines[0] == echo.rstrip(b"\0") and cursor == (0, len(echo))


@pytest.mark.parametrize("index", range(len(NUMBERS)), ids=[c[0] for c in NUMBERS])
def test_get_number(drive, index):
    folder, _, _ = drive
    answer = (folder / f"N{index}").read_text().split()
    assert answer == ["N", "%04X" % NUMBERS[index][2]]


def test_get_key_returns_the_whole_key_word(drive):
    folder, _, _ = drive
    answer = (folder / "KEYWORDS").read_text().split()
    assert answer == ["K"] + ["%04X" % w for w in KEY_WORDS]


def test_get_date_time_is_the_host_clock(drive):
    folder, before, after = drive
    fields = [int(f, 16) for f in (folder / "CLOCK").read_text().split()]
    year, month, day, weekday, hour, minute, second, hundredths = fields
    when = datetime.datetime(year, month, day, hour, minute, second, hundredths * 10000)
    # DOSBox takes the host's local time when it boots.
    low = datetime.datetime.fromtimestamp(before) - datetime.timedelta(seconds=3)
    high = datetime.datetime.fromtimestamp(after) + datetime.timedelta(seconds=3)
    assert low <= when <= high
    assert weekday == when.isoweekday() % 7
