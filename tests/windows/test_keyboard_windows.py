"""The keyboard under wine: the test program that reads a line, a number and a key, on a
pseudo-terminal (console input events) and from a pipe."""


import pytest

from conftest import Terminal


def test_typed_line_number_and_key_with_echo_and_erase(wine, work):
    terminal = Terminal(wine, [], work, "keyboard_probe.exe")
    terminal.expect("Line?")
    terminal.type(b"12\x7f3")
    terminal.expect("Line? 13")
    terminal.type(b"\r")
    terminal.expect("line=[13] length=3")
    terminal.expect("Number?")
    terminal.type(b"45\r")
    terminal.expect("number=45")
    terminal.expect("Key?")
    terminal.type(b"\x1b[A")
    terminal.expect("key=4800")
    assert terminal.finish() == 0
    assert "Line? 13\nline=[13] length=3\nNumber? 45\nnumber=45\nKey?\nkey=4800" in terminal.shown()


@pytest.mark.parametrize(
    "keys, word",
    [
        (b"a", "1E61"),
        (b"A", "1E41"),  # Shift comes as an event of its own
        (b"\x01", "1E01"),  # Ctrl-A, likewise
        (b"\r", "1C0D"),
        (b"\x7f", "0E08"),
        (b"\x1b", "011B"),  # Esc alone
        (b"\x1b[D", "4B00"),
    ],
)
def test_key_words_of_a_us_pc_keyboard(wine, work, keys, word):
    terminal = Terminal(wine, ["key"], work, "keyboard_probe.exe")
    terminal.expect("Key?")
    terminal.type(keys)
    terminal.expect("key=" + word)
    assert terminal.finish() == 0


def test_without_a_console_keys_come_from_standard_input(wine, work):
    keys = work / "keys.txt"
    keys.write_bytes(b"hel\x08lo\r\n42\n")
    with open(keys, "rb") as stdin:
        result = wine.run([], work, "keyboard_probe.exe", stdin=stdin)
    assert result.code == 0
    assert b"line=[helo] length=5" in result.screen
    assert b"number=42" in result.screen
    # The input has ended: every further key is Enter, so nothing waits forever.
    assert b"key=1C0D" in result.screen
