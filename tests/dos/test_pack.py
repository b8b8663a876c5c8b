"""The packer of tools/dos/pack.py against a model of the stub of platform/dos/unpack.S.

The model runs the stub's steps on a 64 KiB segment as the stub does (memory check, copy,
unpacking at 100h), reading the words the packer filled in from the file itself; the
DOSBox suites run the packed EOFEACH.COM itself.
"""

import pathlib
import random
import sys

import pytest

import dosbox
from conftest import DOS_DIR, ROOT, image, program

sys.path.insert(0, str(ROOT / "tools" / "dos"))
import pack  # noqa: E402

STUB = DOS_DIR / "unpack.bin"
# What the stub's words hold, by their place in the stub.
MARKERS = {"copy": pack.COPY, "size": pack.SIZE, "jump": pack.JUMP, "packed": pack.PACKED}


def _words(stub, program):
    places = {name: stub.index(marker.to_bytes(2, "little")) for name, marker in MARKERS.items()}
    return {name: int.from_bytes(program[place:place + 2], "little")
            for name, place in places.items()}, places


class NotEnoughMemory(Exception):
    pass


def run(stub, program, paragraphs=0x9000, sp=0xFFFE):
    """The segment after the stub has run to its jump to 100h, and the stack pointer then."""
    memory = bytearray(0x10000)
    memory[0x100:0x100 + len(program)] = program
    psp_end = 0x1000 + paragraphs  # the program's segment is 1000h
    memory[2:4] = psp_end.to_bytes(2, "little")
    words, places = _words(stub, program)
    if int.from_bytes(memory[2:4], "little") - 0x1000 < 0x1000:
        raise NotEnoughMemory
    sp -= 2 + 16  # pushf, pusha
    # rep movsb, upwards
    for index in range(words["size"]):
        memory[words["copy"] + index] = memory[0x100 + index]
    # jmp: from the end of its instruction to the copy of the next one
    jump_end = 0x100 + places["jump"] + 2
    unpack_at = (jump_end + words["jump"]) & 0xFFFF
    assert unpack_at == words["copy"] + (jump_end - 0x100)
    si = int.from_bytes(memory[unpack_at + 1:unpack_at + 3], "little")  # mov $packed, %si
    di = 0x100
    dl = 0x80
    lowest = sp - 4  # a call to gamma, and its call to bit

    def bit():
        nonlocal dl, si
        carry, dl = dl >> 7, (dl << 1) & 0xFF  # add %dl, %dl
        if dl == 0:
            dl = memory[si]
            si += 1
            carry, dl = dl >> 7, ((dl << 1) | carry) & 0xFF  # adc %dl, %dl
        return carry

    def gamma():
        cx = 1
        while bit():
            cx = (cx + cx + bit()) & 0xFFFF
        return cx

    def movsb(source, count):  # from the packed bytes (source None) or the output
        nonlocal di, si
        for _ in range(count):
            assert di < words["copy"], "the output overtook the packed bytes"
            if source is None:
                memory[di] = memory[si]
                si += 1
            else:
                memory[di] = memory[source]
                source += 1
            di += 1

    bp = None
    state = "literals"
    while True:
        if state == "literals":
            movsb(None, gamma())
            state = "new_offset" if bit() else "repeat"
            continue
        if state == "repeat":
            count = gamma()
        else:
            ax = (gamma() - 1) & 0xFFFF
            ax = ((ax & 0xFF) << 8) | memory[si]
            si += 1
            ax = (ax + 1) & 0xFFFF
            if ax == 0:
                break
            bp = ax
            count = (gamma() + 1) & 0xFFFF
        assert bp is not None, "a repeat before any offset"
        movsb(di - bp, count)
        state = "new_offset" if bit() else "literals"
    assert si <= words["copy"] + words["size"]
    assert words["copy"] + words["size"] <= lowest
    return memory, sp + 18


def unpacked(stub, program, size, **memory):
    segment, sp = run(stub, program, **memory)
    return bytes(segment[0x100:0x100 + size]), sp


@pytest.fixture(scope="module")
def stub():
    return STUB.read_bytes()


@pytest.mark.parametrize("name,budget", [("EOFEACH", 2048), ("EOFTRIM", 1024)])
def test_program_is_its_image_packed(stub, name, budget):
    linked = image(name).read_bytes()
    packed = program(name).read_bytes()
    assert len(packed) <= budget
    assert packed.startswith(stub[:6])
    assert packed == pack.pack(stub, linked)  # also: packing again gives the same bytes
    assert unpacked(stub, packed, len(linked)) == (linked, 0xFFFE)


@pytest.mark.parametrize("name", ["CONFORM", "SCRDUMP", "KEYS", "CLOCK", "FAULT"])
def test_round_trip_of_the_other_images(stub, name):
    linked = program(name).read_bytes()
    assert unpacked(stub, pack.pack(stub, linked), len(linked))[0] == linked


def _random(size, seed):
    return random.Random(seed).randbytes(size)


# Each one, for the steps it makes the packer write.
CASES = {
    "one byte": b"\x1a",
    "two bytes": b"ab",
    "one run": b"\x00" * 5000,  # literal, then one match at offset 1 far past NEAR
    "runs of every short length": b"".join(bytes([n]) * n for n in range(1, 80)),
    "no repeats": _random(3000, 1),  # literals only, counts past NEAR
    "matches back to back": b"abcdefgh" * 3 + b"ABCDEFGH" + b"abcdefgh" + b"ABCDEFGH",
    "a repeat after literals": b"abcXabcYabcZabc" * 4,
    "far offsets": _random(8000, 4) + _random(8000, 4)[:100],
}


@pytest.mark.parametrize("name", CASES)
def test_round_trip(stub, name):
    data = CASES[name]
    assert unpacked(stub, pack.pack(stub, data), len(data))[0] == data


@pytest.mark.parametrize("offset", [17, 255, 256, 257, 511, 512, 0x2000])
def test_offsets_each_side_of_a_limit(stub, offset):
    pattern = _random(16, offset)
    data = pattern + b"\0" * (offset - 16) + pattern
    assert ("match", offset, 16) in pack.parse(data)
    assert unpacked(stub, pack.pack(stub, data), len(data))[0] == data


def test_refusals(stub):
    with pytest.raises(ValueError, match="empty"):
        pack.pack(stub, b"")
    with pytest.raises(ValueError, match="too large"):
        pack.pack(stub, _random(0x8000, 5))
    with pytest.raises(ValueError, match="other than once"):
        pack.pack(stub.replace(pack.SIZE.to_bytes(2, "little"), b"\0\0"), b"x")


def test_less_than_64_kib_stops_before_the_copy(stub):
    packed = program("EOFEACH").read_bytes()
    with pytest.raises(NotEnoughMemory):
        run(stub, packed, paragraphs=0xFFF)
    assert unpacked(stub, packed, 10, paragraphs=0x1000)[0] == image("EOFEACH").read_bytes()[:10]


def test_less_than_64_kib_in_dosbox():
    drive = dosbox.boot([program("EOFEACH"), program("LOWMEM")], {"A.TXT": b"a\x1a"},
                        ["LOWMEM >OUT", "CALL RC RC", "EOFEACH A.TXT >OUT2", "CALL RC RC2"])
    try:
        assert (drive / "OUT").read_bytes() == b"Not enough memory\r\n"
        assert int((drive / "RC").read_text()) == 1
        assert (drive / "A.TXT").read_bytes() == b"a"  # with all its memory, it runs
        assert int((drive / "RC2").read_text()) == 0
    finally:
        dosbox.remove(drive)
