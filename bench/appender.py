#!/usr/bin/python3
"""A program that takes no lock appends numbered records ending in 1Ah to one file, each
with its own open, write and close, one every INTERVAL microseconds, while PROGRAM runs RUNS
times on that file, one run after another. Prints the records written and lost, and the
runs' outcomes.

Usage: bench/appender.py PROGRAM [RUNS [INTERVAL]]   (defaults: 5000 runs, 100 us)
"""
import collections
import os
import re
import subprocess
import sys
import tempfile
import time

OUTCOMES = {
    b"EOF removed sucessfully\r\n00H": "cut",
    b"No EOF marker found\r\n00H": "no marker",
    b"File not found\r\n20H": "refused (20h)",
    b"Invalid location\r\n19H": "changed (19h)",
}

# The writer sleeps between records rather than spinning: a spinning writer, woken from an
# open that waited for a run, would take the CPU from that run.
WRITER = r"""
import ctypes, os, sys, time
path, stop, interval = sys.argv[1], sys.argv[2], int(sys.argv[3]) / 1e6
ctypes.CDLL(None).prctl(29, 1, 0, 0, 0)  # PR_SET_TIMERSLACK: 1 ns, for sleeps of 0.1 ms
count = 1
due = time.monotonic()
while not os.path.exists(stop):
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    os.write(fd, b"R%07d\x1a" % count)
    os.close(fd)
    count += 1
    due += interval
    wait = due - time.monotonic()
    if wait > 0:
        time.sleep(wait)
print(count)
"""


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip())
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    interval = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    with tempfile.TemporaryDirectory(prefix="eoftrim-appender-") as folder:
        path = os.path.join(folder, "log.txt")
        stop = os.path.join(folder, "stop")
        with open(path, "wb") as f:
            f.write(b"R0000000\x1a")
        writer = subprocess.Popen([sys.executable, "-c", WRITER, path, stop, str(interval)],
                                  stdout=subprocess.PIPE)
        outcomes = collections.Counter()
        started = time.monotonic()
        try:
            for _ in range(runs):
                done = subprocess.run([program, path], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      start_new_session=True)
                outcomes[OUTCOMES.get(done.stderr, done.stderr)] += 1
        finally:
            open(stop, "wb").close()
            written = int(writer.communicate()[0])
        seconds = time.monotonic() - started
        with open(path, "rb") as f:
            contents = f.read()
    found = {int(n) for n in re.findall(rb"R(\d{7})", contents)}
    print(f"{program}: {runs} runs in {seconds:.1f} s, a record every {interval} us")
    print(f"records written {written}, lost {written - len(found)}")
    for outcome, count in sorted(outcomes.items(), key=str):
        print(f"runs {outcome}: {count}")


if __name__ == "__main__":
    main()
