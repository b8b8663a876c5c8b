"""A run killed with SIGKILL at any moment leaves the file as it was or one byte shorter."""
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import time

MARKER = b"\x1a"
RUNS = int(os.environ.get("EOFTRIM_CRASH_RUNS", "2000"))
TIME_LIMIT = 60.0  # seconds for the random kills; the runs done by then are checked


def make_original(rnd):
    return bytes(rnd.getrandbits(8) for _ in range(4096)) + MARKER


def state_of(path, original):
    now = path.read_bytes()
    if now == original:
        return "original"
    if now == original[:-1]:
        return "cut"
    return f"damaged: {len(now)} bytes, last ones {now[-8:].hex()}"


def start(argv):
    # A session of its own: no controlling terminal, the screen is standard error.
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def lifetime(program, path, original):
    """How long a run lasts once it has been started, the median of a few."""
    times = []
    for _ in range(15):
        path.write_bytes(original)
        proc = start([program, str(path)])
        began = time.perf_counter()
        assert proc.wait() == 0
        times.append(time.perf_counter() - began)
        assert state_of(path, original) == "cut"
    return statistics.median(times)


def test_sigkill_at_random_moments(program, tmp_path):
    seed = random.randrange(1 << 32)
    rnd = random.Random(seed)
    path = tmp_path / "letter.txt"
    original = make_original(rnd)
    span = 1.5 * lifetime(program, path, original)

    outcomes = {}
    deadline = time.monotonic() + TIME_LIMIT
    for run in range(RUNS):
        if time.monotonic() > deadline:
            break
        path.write_bytes(original)
        proc = start([program, str(path)])
        time.sleep(rnd.uniform(0, span))
        proc.send_signal(signal.SIGKILL)
        code = proc.wait()
        state = state_of(path, original)
        how = "killed" if code == -signal.SIGKILL else f"exit {code}"
        assert state in ("original", "cut"), f"seed {seed}, run {run} ({how}): {state}"
        if code == 0:
            assert state == "cut", f"seed {seed}, run {run}: a finished run left the marker"
        else:
            assert code == -signal.SIGKILL, f"seed {seed}, run {run}: exit {code}"
        outcomes[(how, state)] = outcomes.get((how, state), 0) + 1
    # Where the kills land depends on the machine: the kill points are covered by the test
    # below, at every system call.
    print(f"seed {seed}, kill within {span * 1e3:.2f} ms, outcomes {outcomes}")


def system_calls(program, path, log):
    """The names of the system calls of one run, in order, from strace."""
    subprocess.run(["strace", "-qq", "-o", str(log), program, str(path)],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, start_new_session=True, check=True)
    names = []
    for line in log.read_text().splitlines():
        match = re.match(r"([a-z_0-9]+)\(", line)
        if match:
            names.append(match.group(1))
    return names


def test_sigkill_at_each_system_call(program, tmp_path):
    """Killed on entering each system call of a run: before the cut the file is untouched,
    after it the marker is gone, and nothing else ever changes."""
    assert shutil.which("strace"), "strace is needed (tools/debian-packages.txt)"
    path = tmp_path / "letter.txt"
    original = make_original(random.Random(5))
    path.write_bytes(original)
    names = system_calls(program, path, tmp_path / "trace")
    assert names.count("ftruncate") == 1, names
    cut_at = names.index("ftruncate")

    # Every call from the open of the file on; of the start-up calls before it (hundreds
    # under the sanitizers), a few drawn afresh by each run.
    seed = random.randrange(1 << 32)
    opened_at = max(i for i, name in enumerate(names[:cut_at]) if name in ("open", "openat"))
    early = list(range(1, opened_at))  # 0 is the execve that strace itself starts
    points = sorted(random.Random(seed).sample(early, min(8, len(early))))
    points += list(range(opened_at, len(names)))

    seen = {}
    for index in points:
        name = names[index]
        nth = names[:index + 1].count(name)
        path.write_bytes(original)
        proc = start(["strace", "-qq", "-o", "/dev/null", "-e",
                      f"inject={name}:signal=SIGKILL:when={nth}", program, str(path)])
        code = proc.wait(timeout=30)
        state = state_of(path, original)
        where = (f"seed {seed}: killed at {name} #{nth} (call {index} of {len(names)}, "
                 f"the cut is {cut_at})")
        assert code == -signal.SIGKILL, f"{where}: the run was not killed (exit {code})"
        if index < cut_at:
            assert state == "original", f"{where}: {state}"
        elif index > cut_at:
            assert state == "cut", f"{where}: {state}"
        else:
            assert state in ("original", "cut"), f"{where}: {state}"
        seen[state] = seen.get(state, 0) + 1
    print(f"{len(points)} kill points of {len(names)} calls: {seen}")
