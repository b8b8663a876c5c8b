#!/usr/bin/env python3
"""Packs a .COM image behind the unpacking stub of platform/dos/unpack.S.

    pack.py STUB IMAGE OUTPUT

STUB is the stub's flat binary at 100h, IMAGE the program's .COM image; OUTPUT is the stub,
its four words filled in, followed by the packed image. The format is described in
unpack.S. The parse is optimal for the cost of each step in bits, except that only the
cheapest few last offsets are kept at each position. Standard library only; the same input
always gives the same output.
"""

import sys

ORIGIN = 0x100
# Where the copy of the stub and the packed image ends: below the stack at the top of the
# segment, which holds the stub's 22 bytes at most.
TOP = 0xFF00
END_OFFSET = 0x10000  # G = 256, B = 255: the end
MAX_OFFSET = END_OFFSET - 1
OFFSETS_KEPT = 8
CANDIDATES = 256  # the latest places of a pair tried for a match there (long runs)
NEAR = 64  # literal counts and match lengths up to this are all tried
COPY, SIZE, JUMP, PACKED = 0xF1F1, 0xF2F2, 0xF3F3, 0xF4F4


GAMMA_BITS = [0] + [2 * value.bit_length() - 1 for value in range(1, 0x10000)]


def gamma_bits(value):
    return GAMMA_BITS[value]


def offset_bits(offset):
    return gamma_bits(((offset - 1) >> 8) + 1) + 8


class _Writer:
    def __init__(self):
        self.out = bytearray()
        self.bit_index = None  # the byte that takes the next bit
        self.mask = 0

    def bit(self, value):
        if self.mask == 0:
            self.bit_index = len(self.out)
            self.out.append(0)
            self.mask = 0x80
        if value:
            self.out[self.bit_index] |= self.mask
        self.mask >>= 1

    def gamma(self, value):
        assert 1 <= value <= 0xFFFF
        top = value.bit_length() - 1
        for shift in range(top - 1, -1, -1):
            self.bit(1)
            self.bit((value >> shift) & 1)
        self.bit(0)

    def byte(self, value):
        self.out.append(value)

    def offset(self, offset):
        self.gamma(((offset - 1) >> 8) + 1)
        self.byte((offset - 1) & 0xFF)


class _Lengths:
    """Match lengths, remembering the last one at each offset: one position on, it is one
    shorter (a long run would otherwise be compared again at every position)."""

    def __init__(self, data):
        self.data = data
        self.last = {}

    def __call__(self, position, offset):
        if offset in self.last:
            start, length = self.last[offset]
            if start < position < start + length:
                return length - (position - start)
        data = self.data
        source = position - offset
        length = 0
        while position + length < len(data) and data[source + length] == data[position + length]:
            length += 1
        self.last[offset] = (position, length)
        return length


def _lengths(shortest, longest):
    """The lengths worth trying: all short ones, of a long match only the whole."""
    if longest <= NEAR:
        return range(shortest, longest + 1)
    return list(range(shortest, NEAR + 1)) + [longest]


def _new_matches(data, match_length):
    """Yields for each position in turn [(length, offset)]: every length from 2 up with its
    least offset."""
    by_pair = {}
    for position in range(len(data)):
        matches = []
        pair = bytes(data[position:position + 2])
        best = 1
        if len(pair) == 2:
            for earlier in reversed(by_pair.get(pair, ())[-CANDIDATES:]):
                offset = position - earlier
                if offset > MAX_OFFSET:
                    break
                length = match_length(position, offset)
                for each in _lengths(best + 1, length):
                    matches.append((each, offset))
                best = max(best, length)
                if position + best == len(data):
                    break
            by_pair.setdefault(pair, []).append(position)
        yield matches


def parse(data):
    """The steps: ("literals", count), ("repeat", length) or ("match", offset, length).

    Kept at each position: the cheapest few last offsets. Tried: all literal counts and
    match lengths up to NEAR, of longer ones the cheapest start and the whole match."""
    size = len(data)
    if size == 0:
        raise ValueError("an empty image cannot be packed")
    match_length = _Lengths(data)
    matches = _new_matches(data, match_length)
    # Arrivals at each position by a match and by literals: {last offset: (bits, back)}, where
    # back is (position, kind, last offset, step). The first literals need no bit before them.
    after_match = [dict() for _ in range(size + 1)]
    after_literals = [dict() for _ in range(size + 1)]
    after_match[0][None] = (-1, None)

    def arrive(table, offset, bits, back):
        if offset not in table or bits < table[offset][0]:
            table[offset] = (bits, back)

    cheapest = None  # (bits - 8 * start, start, last offset) of literals from far back
    for position in range(size + 1):
        # Long literals come from the cheapest arrival by a match far enough back, its
        # count's bits apart.
        far = position - NEAR - 1
        if far >= 0 and after_match[far]:
            bits, offset = min((bits, offset or 0) for offset, (bits, _) in after_match[far].items())
            offset = offset or None
            if cheapest is None or bits - 8 * far < cheapest[0]:
                cheapest = (bits - 8 * far, far, offset)
        if cheapest is not None:
            base, start, offset = cheapest
            count = position - start
            arrive(after_literals[position], offset, base + 8 * position + 1 + gamma_bits(count),
                   (start, "m", offset, ("literals", count)))
        # Ties go to the smaller offset, for the same output every time.
        for table in (after_match, after_literals):
            states = table[position]
            if len(states) > OFFSETS_KEPT:
                kept = sorted(states.items(), key=lambda item: (item[1][0], item[0] or 0))
                table[position] = dict(kept[:OFFSETS_KEPT])
        if position == size:
            break
        found = next(matches)
        for offset, (bits, _) in after_match[position].items():
            for count in range(1, min(NEAR, size - position) + 1):
                arrive(after_literals[position + count], offset, bits + 1 + gamma_bits(count) + 8 * count,
                       (position, "m", offset, ("literals", count)))
        for offset, (bits, _) in after_literals[position].items():
            if offset is None:
                continue
            for length in _lengths(1, match_length(position, offset)):
                arrive(after_match[position + length], offset, bits + 1 + gamma_bits(length),
                       (position, "l", offset, ("repeat", length)))
        starts = [(bits, 0 if offset is None else offset, kind, offset)
                  for kind, table in (("m", after_match), ("l", after_literals))
                  for offset, (bits, _) in table[position].items()
                  if position > 0 or kind == "l"]
        if not starts:
            continue
        bits, _, kind, last = min(starts)
        for length, offset in found:
            arrive(after_match[position + length], offset,
                   bits + 1 + offset_bits(offset) + gamma_bits(length - 1),
                   (position, kind, last, ("match", offset, length)))

    ends = [(bits, 0 if offset is None else offset, kind, offset)
            for kind, table in (("m", after_match), ("l", after_literals))
            for offset, (bits, _) in table[size].items()]
    _, _, kind, offset = min(ends)
    steps = []
    position = size
    while True:
        table = after_match if kind == "m" else after_literals
        _, back = table[position][offset]
        if back is None:
            break
        position, kind, offset, step = back
        steps.append(step)
    steps.reverse()
    return steps


def compress(data):
    writer = _Writer()
    position = 0
    previous = None
    for step in parse(data):
        if previous is not None:
            # After literals: 0 repeat, 1 match. After a match: 0 literals, 1 match.
            writer.bit(step[0] == "match")
        if step[0] == "literals":
            writer.gamma(step[1])
            for value in data[position:position + step[1]]:
                writer.byte(value)
            position += step[1]
        elif step[0] == "repeat":
            writer.gamma(step[1])
            position += step[1]
        else:
            writer.offset(step[1])
            writer.gamma(step[2] - 1)
            position += step[2]
        previous = step[0]
    writer.bit(1)
    writer.offset(END_OFFSET)
    return bytes(writer.out)


def _patch(stub, marker, value):
    marker_bytes = marker.to_bytes(2, "little")
    where = stub.find(marker_bytes)
    if where < 0 or stub.find(marker_bytes, where + 1) >= 0:
        raise ValueError(f"the stub holds {marker:#06x} other than once")
    stub[where:where + 2] = (value & 0xFFFF).to_bytes(2, "little")


def pack(stub, image):
    packed = compress(image)
    size = len(stub) + len(packed)
    copy = TOP - size
    # The image unpacked at 100h must stay below the packed bytes still to be read, and the
    # copy, made upwards, must not overlap the file it copies.
    if copy < ORIGIN + max(len(image), size):
        raise ValueError(f"{len(image)} bytes packed to {size}: too large for one segment")
    stub = bytearray(stub)
    _patch(stub, COPY, copy)
    _patch(stub, SIZE, size)
    _patch(stub, JUMP, copy - ORIGIN)
    _patch(stub, PACKED, copy + len(stub))
    return bytes(stub) + packed


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as file:
        stub = file.read()
    with open(argv[2], "rb") as file:
        image = file.read()
    result = pack(stub, image)
    with open(argv[3], "wb") as file:
        file.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
