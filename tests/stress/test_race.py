"""32 runs at once on one file that ends in k markers (k < 32): each run removes at most one
marker, and no other byte is ever lost; and runs on a file that another program appends
records to all the while: no record is ever lost. A run refused with 20h (it waited 2 s for
the others) is an outcome, counted, not a failure."""
import collections
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

MARKER = b"\x1a"
RUNNERS = 32
ROUNDS = int(os.environ.get("EOFTRIM_RACE_ROUNDS", "150"))
TIME_LIMIT = 90.0  # seconds; the rounds done by then are checked

REMOVED = b"EOF removed sucessfully\r\n00H"
NONE_LEFT = b"No EOF marker found\r\n00H"
REFUSED = b"File not found\r\n20H"
CODES = {REMOVED: 0, NONE_LEFT: 0, REFUSED: 0x20}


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
        assert CODES.get(screen) == run.returncode, f"exit {run.returncode}: {screen!r}"
        screens.append(screen)
    return screens


def test_concurrent_runs_remove_only_markers(program, tmp_path):
    seed = random.randrange(1 << 32)
    rnd = random.Random(seed)
    path = tmp_path / "shared.txt"
    deadline = time.monotonic() + TIME_LIMIT
    rounds = 0
    total = collections.Counter()
    for rounds in range(1, ROUNDS + 1):
        data = ordinary_data(rnd)
        markers = rnd.randrange(RUNNERS)
        path.write_bytes(data + MARKER * markers)
        screens = race(program, path)
        after = path.read_bytes()
        removed = screens.count(REMOVED)
        where = f"seed {seed}, round {rounds}, {len(data)} bytes + {markers} markers"
        assert after[:len(data)] == data, f"{where}: {len(data) - len(after)} bytes of data lost"
        assert after == data + MARKER * (markers - removed), f"{where}: {removed} removed"
        # A run that found no marker came after the last one was gone.
        assert NONE_LEFT not in screens or removed == markers, f"{where}: markers left"
        total.update(screens)
        if time.monotonic() > deadline:
            break
    print(f"seed {seed}: {rounds} rounds of {RUNNERS} runs, {total[REMOVED]} markers removed, "
          f"{total[REFUSED]} runs refused")


# Appends numbered records ending in a marker after the first, each with its own open and
# close, with a short sleep between records (a spinning appender, woken from an open that
# waited for a run, would take the CPU from that run), until the stop file exists; then
# prints how many records the file should hold.
APPENDER = r"""
import os, sys, time
path, stop = sys.argv[1:]
count = 1
while not os.path.exists(stop):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    os.write(fd, b"R%07d\x1a" % count)
    os.close(fd)
    count += 1
    time.sleep(20e-6)
print(count)
"""
APPENDED_RUNS = int(os.environ.get("EOFTRIM_APPENDED_RUNS", "3000"))
APPENDED_TIME_LIMIT = 30.0  # seconds; the runs done by then are checked


def records_in(contents):
    """The record numbers in `contents`, and how many records lost their marker; None when
    the contents are not whole records."""
    records = re.findall(rb"R(\d{7})(\x1a?)", contents)
    if b"".join(b"R" + n + z for n, z in records) != contents:
        return None
    return [int(n) for n, _ in records], sum(1 for _, z in records if not z)


@pytest.mark.parametrize("user", ["self", "owner"])
def test_runs_lose_nothing_of_a_program_that_appends_all_the_while(program, user):
    if user == "owner" and os.geteuid() != 0:
        pytest.skip("needs root, to run as another user")
    # In /tmp, where "nobody" may reach the file.
    folder = tempfile.mkdtemp(prefix="eoftrim-appended-", dir="/tmp")
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "log.txt")
        with open(path, "wb") as f:  # not empty: an empty file has no last byte
            f.write(b"R0000000" + MARKER)
        as_user = {}
        if user == "owner":
            os.chown(path, 65534, 65534)
            as_user = {"user": 65534, "group": 65534, "extra_groups": []}
        stop = os.path.join(folder, "stop")
        appender = subprocess.Popen([sys.executable, "-c", APPENDER, path, stop],
                                    stdout=subprocess.PIPE)
        outcomes = collections.Counter()
        deadline = time.monotonic() + APPENDED_TIME_LIMIT
        try:
            while sum(outcomes.values()) < APPENDED_RUNS and time.monotonic() < deadline:
                done = subprocess.run([program, path], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      start_new_session=True, timeout=60, **as_user)
                assert CODES.get(done.stderr) == done.returncode, done
                outcomes[done.stderr] += 1
        finally:
            with open(stop, "wb"):
                pass
            appended = int(appender.communicate(timeout=60)[0])
        with open(path, "rb") as f:
            found = records_in(f.read())
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    assert found is not None, "a record was cut short"
    numbers, unmarked = found
    assert numbers == list(range(appended)), f"{appended - len(numbers)} of {appended} lost"
    assert unmarked == outcomes[REMOVED]
    print(f"{appended} records appended, {sum(outcomes.values())} runs: {outcomes[REMOVED]} cut, "
          f"{outcomes[NONE_LEFT]} without a marker, {outcomes[REFUSED]} refused")
