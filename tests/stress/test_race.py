"""32 runs at once on one file that ends in k markers (k < 32): the k markers go, one per
run, and no other byte is ever lost."""
import os
import random
import subprocess
import time

MARKER = b"\x1a"
RUNNERS = 32
ROUNDS = int(os.environ.get("EOFTRIM_RACE_ROUNDS", "150"))
TIME_LIMIT = 90.0  # seconds; the rounds done by then are checked

REMOVED = b"EOF removed sucessfully\r\n00H"
NONE_LEFT = b"No EOF marker found\r\n00H"


def ordinary_data(rnd):
    # Interior 1Ah bytes are ordinary data too; only the last byte must not be a marker.
    data = bytearray(rnd.getrandbits(8) for _ in range(rnd.randrange(1, 2048)))
    if data[-1] == MARKER[0]:
        data[-1] = 0x0A
    return bytes(data)


def start_gated(program, path, gate):
    """A run that waits on its standard input, the gate, until the gate's write end is
    closed, then becomes the program."""
    return subprocess.Popen(
        ["/bin/sh", "-c", 'read _ || :; exec "$0" "$1" </dev/null', program, str(path)],
        stdin=gate, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)


def race(program, path):
    """Starts RUNNERS runs on `path` at the same moment; returns their screens."""
    gate_read, gate_write = os.pipe()
    try:
        runs = [start_gated(program, path, gate_read) for _ in range(RUNNERS)]
    finally:
        os.close(gate_read)
        os.close(gate_write)
    screens = []
    for run in runs:
        _, screen = run.communicate(timeout=60)
        assert run.returncode == 0, f"exit {run.returncode}: {screen!r}"
        screens.append(screen)
    return screens


def test_concurrent_runs_remove_only_markers(program, tmp_path):
    seed = random.randrange(1 << 32)
    rnd = random.Random(seed)
    path = tmp_path / "shared.txt"
    deadline = time.monotonic() + TIME_LIMIT
    rounds = 0
    removed = 0
    for rounds in range(1, ROUNDS + 1):
        data = ordinary_data(rnd)
        markers = rnd.randrange(RUNNERS)
        path.write_bytes(data + MARKER * markers)
        screens = race(program, path)
        after = path.read_bytes()
        where = f"seed {seed}, round {rounds}, {len(data)} bytes + {markers} markers"
        assert after == data, (f"{where}: left {len(after)} bytes, "
                               f"{len(data) - len(after)} bytes of data lost"
                               if len(after) < len(data) else f"{where}: markers left")
        assert screens.count(REMOVED) == markers, f"{where}: {screens.count(REMOVED)} removed"
        assert screens.count(NONE_LEFT) == RUNNERS - markers, f"{where}: {set(screens)}"
        removed += markers
        if time.monotonic() > deadline:
            break
    print(f"seed {seed}: {rounds} rounds of {RUNNERS} runs, {removed} markers removed")
