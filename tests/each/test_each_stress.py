"""eoftrim-each under concurrency and SIGKILL: only trailing markers are ever removed."""

import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
from stopped import TRACED_ENV  # noqa: E402

EACH = os.environ.get("EOFTRIM_EACH", str(ROOT / "build" / "eoftrim-each"))

MARKER = b"\x1a"
RUNNERS = 16
FILES = 40
TIME_LIMIT = 20.0  # seconds for each test; the rounds done by then are checked


def ordinary_data(rnd):
    # Interior 1Ah bytes are ordinary data too; only the last byte must not be a marker.
    data = bytearray(rnd.getrandbits(8) for _ in range(rnd.randrange(1, 2048)))
    if data[-1] == MARKER[0]:
        data[-1] = 0x0A
    return bytes(data)


def start_gated(paths, gate):
    """A run that waits on its standard input, the gate, until the gate's write end is
    closed, then becomes eoftrim-each."""
    return subprocess.Popen(
        ["/bin/sh", "-c", 'read _ || :; exec "$@" </dev/null', "sh", EACH, "-b", "--",
         *map(str, paths)],
        stdin=gate, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)


def test_concurrent_runs_over_the_same_files_remove_only_markers(tmp_path):
    seed = random.randrange(1 << 32)
    rnd = random.Random(seed)
    paths = [tmp_path / f"file{i:02}.txt" for i in range(FILES)]
    deadline = time.monotonic() + TIME_LIMIT
    rounds = 0
    while rounds == 0 or time.monotonic() < deadline:
        rounds += 1
        data = [ordinary_data(rnd) for _ in paths]
        markers = [rnd.randrange(RUNNERS) for _ in paths]
        for path, d, k in zip(paths, data, markers):
            path.write_bytes(d + MARKER * k)
        order = [rnd.sample(paths, len(paths)) for _ in range(RUNNERS)]

        gate_read, gate_write = os.pipe()
        try:
            runs = [start_gated(names, gate_read) for names in order]
        finally:
            os.close(gate_read)
            os.close(gate_write)
        removed = {path: 0 for path in paths}
        none_left = {path: 0 for path in paths}
        for run, names in zip(runs, order):
            out, _ = run.communicate(timeout=120)
            lines = out.decode().splitlines()
            assert len(lines) == len(names)
            refused = 0
            for path, line in zip(names, lines):
                # A run that waited the whole bounded wait for the lock is refused: on a
                # loaded machine the other runs can hold it that long between them.
                assert line in (f"{path}: EOF removed sucessfully",
                                f"{path}: No EOF marker found",
                                f"{path}: File not found (20h)"), f"seed {seed}: {line}"
                removed[path] += line.endswith("sucessfully")
                none_left[path] += line.endswith("found")
                refused += line.endswith("(20h)")
            assert run.returncode == (1 if refused else 0), f"seed {seed}: exit {run.returncode}"

        for path, d, k in zip(paths, data, markers):
            where = f"seed {seed}, round {rounds}, {path.name}: {len(d)} bytes + {k} markers"
            assert path.read_bytes() == d + MARKER * (k - removed[path]), where
            # A refusal means another run held the lock, and that run got through.
            assert removed[path] + none_left[path] > 0, where
            # Only a run that found no marker left proves they all went.
            assert removed[path] == k if none_left[path] else removed[path] <= k, where
    print(f"seed {seed}: {rounds} rounds of {RUNNERS} runs over {FILES} files")


def test_sigkill_at_random_moments(tmp_path):
    """Each file is the original or the original minus its final 1Ah, and the cut ones are
    those the run reached first, in order."""
    seed = random.randrange(1 << 32)
    rnd = random.Random(seed)
    count = 400
    paths = [tmp_path / f"file{i:03}.txt" for i in range(count)]
    originals = [ordinary_data(rnd) + MARKER for _ in paths]

    def restore():
        for path, original in zip(paths, originals):
            path.write_bytes(original)

    def start():
        return subprocess.Popen([EACH, "-b", "--", *map(str, paths)], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    restore()
    began = time.perf_counter()
    assert start().wait() == 0
    span = 1.5 * (time.perf_counter() - began)

    partial = 0
    runs = 0
    deadline = time.monotonic() + TIME_LIMIT
    while runs < 300 and time.monotonic() < deadline:
        runs += 1
        restore()
        proc = start()
        time.sleep(rnd.uniform(0, span))
        proc.send_signal(signal.SIGKILL)
        code = proc.wait()
        cut = []
        for i, (path, original) in enumerate(zip(paths, originals)):
            now = path.read_bytes()
            where = f"seed {seed}, run {runs}, file {i}"
            assert now in (original, original[:-1]), f"{where}: damaged, {len(now)} bytes"
            cut.append(now != original)
        reached = cut.count(True)
        assert cut == [True] * reached + [False] * (count - reached), f"seed {seed}: {runs}"
        if code == 0:
            assert reached == count
        else:
            assert code == -signal.SIGKILL, f"seed {seed}, run {runs}: exit {code}"
        partial += 0 < reached < count
    # Where the kills land depends on the machine: the kill points are covered by the test
    # below, at every system call.
    print(f"seed {seed}: {runs} runs killed within {span * 1e3:.1f} ms, {partial} part way")


def system_calls(argv, log):
    subprocess.run(["strace", "-qq", "-o", str(log), *argv], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   start_new_session=True, env=TRACED_ENV, check=True)
    return [m.group(1) for m in map(re.compile(r"([a-z_0-9]+)\(").match,
                                    log.read_text().splitlines()) if m]


def test_sigkill_at_each_system_call(tmp_path):
    """Killed on entering each system call: the files cut are exactly those whose cut came
    before, in the order named."""
    assert shutil.which("strace"), "strace is needed (tools/debian-packages.txt)"
    seed = random.randrange(1 << 32)
    rnd = random.Random(seed)
    paths = [tmp_path / f"file{i}.txt" for i in range(4)]
    originals = [ordinary_data(rnd) + MARKER for _ in paths]
    for path, original in zip(paths, originals):
        path.write_bytes(original)
    names = system_calls([EACH, "-b", "--", *map(str, paths)], tmp_path / "trace")
    cuts = [i for i, name in enumerate(names) if name == "ftruncate"]
    assert len(cuts) == len(paths), names

    # Every call from the first open of a file on; a few of the start-up calls before it.
    first_open = max(i for i, name in enumerate(names[:cuts[0]]) if name in ("open", "openat"))
    early = list(range(1, first_open))  # 0 is the execve that strace itself starts
    points = sorted(rnd.sample(early, min(8, len(early)))) + list(range(first_open, len(names)))
    for index in points:
        name = names[index]
        nth = names[:index + 1].count(name)
        for path, original in zip(paths, originals):
            path.write_bytes(original)
        code = subprocess.run(
            ["strace", "-qq", "-o", "/dev/null", "-e",
             f"inject={name}:signal=SIGKILL:when={nth}", EACH, "-b", "--", *map(str, paths)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, env=TRACED_ENV).returncode
        where = f"seed {seed}: killed at {name} #{nth} (call {index}, the cuts are {cuts})"
        assert code == -signal.SIGKILL, f"{where}: the run was not killed (exit {code})"
        cut = []
        for path, original in zip(paths, originals):
            now = path.read_bytes()
            assert now in (original, original[:-1]), f"{where}: {path.name} damaged"
            cut.append(now != original)
        reached = cut.count(True)
        done = sum(at < index for at in cuts)
        assert cut == [True] * reached + [False] * (len(paths) - reached), f"{where}: {cut}"
        assert reached in (done, done + (index in cuts)), f"{where}: {reached} cut"
    print(f"seed {seed}: {len(points)} kill points of {len(names)} calls")
