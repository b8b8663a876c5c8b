"""Turns what bench/run.sh measured into OUT/PART.md, its plots, and results.md.

Usage: report.py single|bulk|parallel SCRATCH OUT, then report.py assemble SCRATCH OUT, which
puts every PART.md found in OUT into OUT/results.md. SCRATCH holds the '|'-separated machine
list, and for each part what bench/PART.sh left there: for single the hyperfine JSON files
(time-SIZE-GROUP.json), the interleaved timings (pair-SIZE-A-vs-B: nanoseconds of A and of B,
one round a line, for each A:B of the list pairs) and the lists tools, metrics, properties and
sizes; for bulk the list bulk-sets and, for each set, the rounds of bench/bulk-turns.c
(bulk-ID), and strace -c of each program (bulk-strace-KEY); for parallel parallel-info and the
rounds at each number of workers, into a file and into a pipe (parallel-N, parallel-pipe-N).
"""

import json
import os
import re
import statistics
import subprocess
import sys

SIZE_NAMES = {1024: "1 KiB", 1048576: "1 MiB", 67108864: "64 MiB", 1073741824: "1 GiB"}

# What the program must reach, measured against the floor without a C library (in turns with
# it, run after run) and the alternatives.
FLOOR_RATIO = 1.05
# The C floor on musl makes fewer calls than a run (no lock, no lease, no output), so it keeps
# the looser bound of before.
C_FLOOR_RATIO = 1.10
SIZE_RATIO = 1.10
MAX_CALLS = 20
PEAK_OVER_FLOOR_KIB = 16
# The static glibc fallback against the static glibc build of before musl, in turns: no
# slower, give or take what two runs of one program in turns differ by here.
BEFORE_RATIO = 1.02
# Without that build: what the static glibc build reached against the static glibc C floor.
GLIBC_FLOOR_RATIO = 1.15


def rows(path, fields):
    with open(path) as f:
        return [line.rstrip("\n").split("|", fields - 1) for line in f if line.strip()]


def number(value, places_small=2):
    if value < 10:
        return f"{value:.{places_small}f}"
    if value < 100:
        return f"{value:.1f}"
    return f"{value:.0f}"


def markdown(text):
    return text.replace("\\", "\\\\").replace("|", "\\|")


def verdict(met):
    return "**met**" if met else "**not met**"


def names(out):
    """The build's name as the report shows it: relative to the tree where it is inside it."""
    build = os.path.dirname(out)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build_name = os.path.relpath(build, root)
    return build, build_name if not build_name.startswith("..") else build


def machine_line(machine, part, where):
    return (f"Machine: {machine['cpu']}, {machine['cores']} cores, {machine['kernel']}, "
            f"{machine['system']}, {machine['libc']}, {machine['compiler']}; {where}; "
            f"{machine['date']}, branch {machine['branch']}; this part took "
            f"{int(machine.get(part + '_seconds', '0'))} s."
            + (" Quick run." if machine["quick"] == "true" else ""))


def single(scratch, out):
    build, build_name = names(out)
    machine = dict(rows(os.path.join(scratch, "machine"), 2))
    tools = rows(os.path.join(scratch, "tools"), 4)
    keys = [t[0] for t in tools]
    label = {t[0]: t[2] for t in tools}

    # The rounds of one tool at one size are pooled before the median is taken.
    times = {}
    for name in os.listdir(scratch):
        match = re.fullmatch(r"time-(\d+)-[a-z]+(-\d+)?\.json", name)
        if match:
            with open(os.path.join(scratch, name)) as f:
                for result in json.load(f)["results"]:
                    key = (result["command"], int(match.group(1)))
                    times.setdefault(key, []).extend(result["times"])
    median = {key: statistics.median(t) * 1000 for key, t in times.items()}
    runs = {key: len(t) for key, t in times.items()}
    sizes = sorted({size for _, size in median})
    smallest, largest = sizes[0], sizes[-1]
    fastest = {s: min(v for (k, size), v in median.items() if size == s) for s in sizes}

    calls, peak = {}, {}
    for key, size, count, kib in rows(os.path.join(scratch, "metrics"), 4):
        calls[(key, int(size))] = int(count) if count else None
        peak[(key, int(size))] = int(kib) if kib else None
    props = {r[0]: r[1:] for r in rows(os.path.join(scratch, "properties"), 6)}
    with open(os.path.join(scratch, "pairs")) as f:
        paired = [tuple(line.split()[0].split(":")) for line in f if line.strip()]
    pairs = {}
    for a, b in paired:
        for s in sizes:
            with open(os.path.join(scratch, f"pair-{s}-{a}-vs-{b}")) as f:
                pairs[(a, b, s)] = [tuple(int(v) for v in line.split()) for line in f]
    pair_ratio = {k: statistics.median(a / b for a, b in v) for k, v in pairs.items()}
    pair_ms = {k: (statistics.median(a for a, _ in v) / 1e6, statistics.median(b for _, b in v) / 1e6)
               for k, v in pairs.items()}
    binary = {k: int(n) for k, n in rows(os.path.join(scratch, "sizes"), 2)}

    def both(table, key):
        return " / ".join(str(table.get((key, s), "?")) for s in (smallest, largest))

    def shorten(text):
        text = text.replace(os.path.join(scratch, "floor"), "floor")
        text = text.replace(os.path.join(scratch, "one"), "FILE")
        return text.replace(build + "/", build_name + "/")

    lines = [
        "## One file, one run: eoftrim against what people use instead",
        "",
        machine_line(machine, "single", f"files on {machine['filesystem']}, warm cache; "
                     f"{machine['hyperfine']}") + (" No 1 GiB file." if largest < 1073741824 else ""),
        "",
        "![Median time of one run against file size, log-log](time-vs-size.png)",
        "",
        "Median wall time of one run in ms, and in brackets the ratio to the fastest at that "
        "size. Every timed run does the job: the 1Ah is put back before each one. Runs have no "
        "controlling terminal, except the row marked so (the message then goes to /dev/tty). "
        "Runs per median: "
        + "; ".join(f"{SIZE_NAMES.get(s)} " + " or ".join(str(n) for n in sorted(
            {n for (k, size), n in runs.items() if size == s}, reverse=True)) for s in sizes)
        + f" (in {machine['runs']}, each round starting with another tool; the rewriting tools "
        f"have fewer runs on large files). hyperfine and its runs are pinned to CPU "
        f"{machine['cpu_pinned']} (`taskset`): left free, a run that the scheduler moves to "
        "another CPU as it starts takes about a third longer here, in blocks that come and go.",
        "",
    ]
    size_heads = [SIZE_NAMES.get(s, f"{s} B") for s in sizes]
    pair = f"{SIZE_NAMES.get(smallest)} / {SIZE_NAMES.get(largest)}"
    head = (["tool"] + size_heads
            + [f"system calls ({pair})", f"peak KiB ({pair})", "keeps inode",
               "keeps hard links", "keeps xattrs", "right on edge cases"])
    lines.append("| " + " | ".join(head) + " |")
    lines.append("|" + "---|" * len(head))
    for key in keys:
        cells = [label[key]]
        for s in sizes:
            ms = median.get((key, s))
            cells.append("?" if ms is None else f"{number(ms)} ({number(ms / fastest[s])}×)")
        done, inode, links, xattr, wrong = props.get(key, ["?"] * 5)
        edge = "yes" if not wrong else f"no: {wrong}"
        if done != "yes":
            edge += "; did not cut a final 1Ah"
        cells += [both(calls, key), both(peak, key), inode, links, xattr, edge]
        lines.append("| " + " | ".join(cells) + " |")

    lines += ["", f"Ratio of each to `{build_name}/eoftrim` (no terminal), per size:", ""]
    lines.append("| tool | " + " | ".join(size_heads) + " |")
    lines.append("|" + "---|" * (len(sizes) + 1))
    for key in keys:
        cells = [label[key]]
        for s in sizes:
            ms, base = median.get((key, s)), median.get(("eoftrim", s))
            cells.append("?" if ms is None or base is None else f"{number(ms / base)}×")
        lines.append("| " + " | ".join(cells) + " |")

    lines += ["", "In turns with a floor: the floor without a C library (bench/nolibc.c: its own "
              "`_start`, raw system calls, exactly the calls of one run of eoftrim, the same bytes "
              "written) or the C floor on static musl (bench/floor.c). Program, floor, program, "
              f"floor, ..., {machine['pair_rounds']} rounds per size after 20 unrecorded, the "
              "marker put back before every run, pinned like the rest. Median of the per-round "
              "ratios, and in brackets the median ms of the program / of the floor. The floor in "
              "turns with itself shows how far apart the method puts two equal programs:", ""]
    lines.append("| program | in turns with | " + " | ".join(size_heads) + " |")
    lines.append("|" + "---|" * (len(sizes) + 2))
    for a_key, b_key in sorted(paired, key=lambda p: (p[1] != "floor-nolibc", p[1] != "floor-musl")):
        cells = [label[a_key], label[b_key]]
        for s in sizes:
            a, b = pair_ms[(a_key, b_key, s)]
            cells.append(f"{pair_ratio[(a_key, b_key, s)]:.3f}× ({a:.3f} / {b:.3f})")
        lines.append("| " + " | ".join(cells) + " |")

    lines += ["", "Edge cases: `1Ah LF` must stay (the marker is not last), `no 1Ah` and `empty` "
              "must stay, `1Ah 1Ah` loses one byte, `marker` loses its last byte. Commands "
              "(FILE is the data file; the C floors are bench/floor.c built with `cc -O2`, with "
              "and without `-static`, and with `musl-gcc -O2 -static`; the floor without a C "
              "library is bench/nolibc.c built with `cc -O2 -static -nostdlib -ffreestanding`):",
              ""]
    for t in tools:
        lines.append(f"- {t[2]}: `{shorten(t[3])} FILE`")

    e = {s: median.get(("eoftrim", s)) for s in sizes}
    trunc = {s: median.get(("truncate", s)) for s in sizes}
    with open(os.path.join(out, "single", "strace.txt")) as f:
        trace = f.read()
    with open(os.path.join(out, "single", "strace-tty.txt")) as f:
        trace_tty = f.read()
    with open(os.path.join(out, "single", "ldd.txt")) as f:
        ldd = f.read()
    # Every call of the traced run, exit_group included (strace -c leaves it out: it does not
    # return).
    traced_calls = [len(re.findall(r"^\d+ +[a-z_0-9]+\(", t, re.M)) for t in (trace, trace_tty)]
    opened = re.findall(r'open(?:at)?\([^"]*"([^"]*)"', trace + trace_tty)
    loaded = [m for m in ("locale", "libstdc++") if any(m in path for path in opened)]
    ldd_own = ldd.split("$ ")[1]
    if "not a dynamic executable" in ldd_own:
        linked = "statically linked"
    else:
        linked = "loads " + ", ".join(line.split()[0] for line in ldd_own.splitlines()[1:])

    def listed(values, digits=2):
        return ", ".join(f"{SIZE_NAMES.get(s)} {v:.{digits}f}×" for s, v in zip(sizes, values))

    to_floor = [pair_ratio[("eoftrim", "floor-nolibc", s)] for s in sizes]
    to_musl = [pair_ratio[("eoftrim", "floor-musl", s)] for s in sizes]
    control = [pair_ratio[("floor-nolibc", "floor-nolibc", s)] for s in sizes]
    glibc_to_floor = [pair_ratio[("eoftrim-glibc", "floor-nolibc", s)] for s in sizes]
    glibc_to_c = [median[("eoftrim-glibc", s)] / median[("floor-static", s)] for s in sizes]
    has_before = ("eoftrim-glibc", "eoftrim-before", smallest) in pair_ratio
    to_before = [pair_ratio[("eoftrim-glibc", "eoftrim-before", s)] for s in sizes] if has_before else []
    floor_calls = [calls.get(("floor-nolibc", s)) or 0 for s in sizes]
    to_truncate = [e[s] / trunc[s] for s in sizes]
    growth = e[largest] / e[smallest]
    floor_growth = median[("floor-nolibc", largest)] / median[("floor-nolibc", smallest)]
    own_calls = [calls.get((k, s)) or 0 for k in ("eoftrim", "eoftrim-tty") for s in sizes]
    own_peak = [peak.get((k, s)) or 0 for k in ("eoftrim", "eoftrim-tty") for s in sizes]
    floor_peaks = [peak.get(("floor-nolibc", s)) or 0 for s in sizes]
    over_floor = [peak.get((k, s), 0) - peak.get(("floor-nolibc", s), 0)
                  for k in ("eoftrim", "eoftrim-tty") for s in sizes]
    if has_before:
        glibc_line = (
            f"- The static glibc fallback (`-DEOFTRIM_MUSL=OFF`) no slower than the static glibc "
            f"build of before musl ({build_name}/bench-before), in turns with it (at most "
            f"{BEFORE_RATIO}×): {verdict(max(to_before) <= BEFORE_RATIO)} ({listed(to_before, 3)}; "
            f"the floor in turns with itself: {listed(control, 3)}). Against the static glibc C "
            f"floor, medians above: {listed(glibc_to_c)}; against the floor without a C library, "
            f"in turns: {listed(glibc_to_floor, 3)}.")
    else:
        glibc_line = (
            f"- The static glibc fallback (`-DEOFTRIM_MUSL=OFF`) within {GLIBC_FLOOR_RATIO}× of "
            f"the static glibc C floor, as before musl (no git history here, so the build of "
            f"before musl could not be made): {verdict(max(glibc_to_c) <= GLIBC_FLOOR_RATIO)} "
            f"({listed(glibc_to_c)}); against the floor without a C library, in turns: "
            f"{listed(glibc_to_floor, 3)}.")
    tty = [median[("eoftrim-tty", s)] / e[s] for s in sizes]
    lines += [
        "",
        f"### Goals for `{build_name}/eoftrim`",
        "",
        f"- Within {FLOOR_RATIO}× of the floor without a C library at every size, in turns with "
        f"it: {verdict(max(to_floor) <= FLOOR_RATIO)} ({listed(to_floor, 3)}). Within "
        f"{C_FLOOR_RATIO}× of the C floor on static musl, in turns with it: "
        f"{verdict(max(to_musl) <= C_FLOOR_RATIO)} "
        f"({listed(to_musl, 3)}). The floor in turns with itself: {listed(control, 3)}.",
        f"- {SIZE_NAMES.get(largest)} within {SIZE_RATIO}× of 1 KiB: "
        f"{verdict(growth <= SIZE_RATIO)} ({growth:.2f}×; the floor without a C library, which "
        f"makes the same calls, {floor_growth:.2f}×)."
        + ("" if largest >= 1073741824 else " This run had no 1 GiB file."),
        f"- Faster than `truncate -s -1`: {verdict(max(to_truncate) < 1)} ({listed(to_truncate)}).",
        f"- At most {MAX_CALLS} system calls per run: "
        f"{verdict(0 < min(traced_calls) and max(traced_calls) <= MAX_CALLS)} "
        f"({min(traced_calls)}–{max(traced_calls)} with and without a terminal, execve and "
        f"exit_group included, listed at the end; `strace -f -c`, which leaves out exit_group, "
        f"counts {min(own_calls)}–{max(own_calls)}, and {min(floor_calls)}–{max(floor_calls)} "
        "for the floor without a C library, which has no C library start-up: no arch_prctl, "
        "no set_tid_address).",
        f"- No locale files, no libstdc++: "
        f"{verdict(not loaded and 'libstdc++' not in ldd_own)} "
        f"(`ldd`: {linked}; opened by the traced runs: {', '.join(loaded) or 'neither'}).",
        f"- Peak memory within {PEAK_OVER_FLOOR_KIB} KiB of the floor without a C library: "
        f"{verdict(0 < min(own_peak) and max(over_floor) <= PEAK_OVER_FLOOR_KIB)} "
        f"({min(own_peak)}–{max(own_peak)} KiB against {min(floor_peaks)}–{max(floor_peaks)} "
        f"KiB, at most {max(over_floor)} KiB more at one size; the least of 5 runs each, with "
        "and without a terminal, VmHWM as each process exits, bench/peak.c).",
        glibc_line,
        "- Size of the program, not stripped: " + ", ".join(
            f"{label[k]} {binary[k]:,} bytes" for k in ("eoftrim", "eoftrim-glibc",
                                                        "eoftrim-dynamic", "floor-nolibc")) + ".",

        f"- Under a terminal, against no terminal: {listed(tty)}.",
        "",
        "Peak KiB above is the largest VmHWM (/proc/PID/status) of the command and of every "
        "process it starts, read as each exits, stopped there under ptrace (bench/peak.c). The "
        "ru_maxrss that `/usr/bin/time` reports includes the launcher's own pages, forked before "
        "exec (about 400 KiB here, whatever the program), and taken from a launcher of a few "
        "pages it read 0 KiB for the static musl programs here.",
        "",
    ]
    lines += [
        "",
        f"### One run of `{build_name}/eoftrim` on a 1 KiB file, every system call (`strace -f`)",
        "",
        "Without a controlling terminal:",
        "",
        "```",
        shorten(trace).rstrip(),
        "```",
        "",
        "Under a terminal:",
        "",
        "```",
        shorten(trace_tty).rstrip(),
        "```",
        "",
        "```",
        shorten(ldd).rstrip(),
        "```",
        "",
    ]
    with open(os.path.join(out, "single.md"), "w") as f:
        f.write("\n".join(lines))

    data = os.path.join(out, "time-vs-size.dat")
    with open(data, "w") as f:
        f.write("size " + " ".join('"' + label[k].replace('"', "'") + '"' for k in keys) + "\n")
        for s in sizes:
            values = [median.get((k, s)) for k in keys]
            f.write(f"{s} " + " ".join("?" if v is None else f"{v:.4f}" for v in values) + "\n")
    title = f"eoftrim and alternatives: {machine['cpu']}, {machine['cores']} cores, {machine['kernel']}"
    tics = ", ".join(f'"{SIZE_NAMES.get(s)}" {s}' for s in sizes)
    script = f"""
set terminal pngcairo size 1200,720 font "sans,10"
set output "{os.path.join(out, 'time-vs-size.png')}"
set title "{title.replace('"', "'")}" noenhanced
set logscale xy
set xlabel "file size (ends in 1Ah)"
set ylabel "median time of one run (ms)"
set xtics ({tics})
set grid
set key outside right top noenhanced
set datafile missing "?"
plot for [c=2:*] "{data}" using 1:c with linespoints lw 2 pt (c % 13) dt 1 + (c > 9) \\
    title columnheader(c)
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


# What eoftrim-each must reach against the bulk floor, one process and N workers.
BULK_RATIO = 1.10
PARALLEL_RATIO = 1.15
FS_NAMES = {"tmpfs": "tmpfs", "disk": "ext4"}


def turns(path, keys):
    """The rounds of a bulk-turns run: per key its list of seconds, and the files it cut."""
    with open(path) as f:
        lines = [line.split() for line in f if line.strip()]
    cut = dict(zip(keys, (int(n) for n in lines[-1][1:])))
    rounds = [[int(v) / 1e9 for v in line] for line in lines[:-1]]
    return {k: [r[i] for r in rounds] for i, k in enumerate(keys)}, cut


def ratio(times, a, b):
    return statistics.median(x / y for x, y in zip(times[a], times[b]))


def per_file_us(times, key, count):
    return statistics.median(times[key]) * 1e6 / count


def strace_calls(path):
    """strace -c's count of calls by name, and the total."""
    by_name = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
                by_name[fields[-1]] = int(fields[3])
    return by_name


def bulk(scratch, out):
    _, build_name = names(out)
    machine = dict(rows(os.path.join(scratch, "machine"), 2))
    sets = rows(os.path.join(scratch, "bulk-sets"), 5)
    data = {set_id: turns(os.path.join(scratch, f"bulk-{set_id}"), keys.split())
            for set_id, _, _, _, keys in sets}
    counts = sorted({int(r[2]) for r in sets})
    find_count = int(machine["find_count"])
    goal_counts = [c for c in counts if c >= 10000] or counts[-1:]

    def cut_cell(cut, count):
        wrong = [f"{k} {n:,}" for k, n in cut.items() if n != count]
        return "yes" if not wrong else "no: " + ", ".join(wrong) + f" of {count:,}"

    lines = [
        "## Many small files, one process: eoftrim-each against the bulk floor",
        "",
        machine_line(machine, "bulk", f"tmpfs: {machine['tmpfs']}, disk: {machine['filesystem']} "
                     "of the build tree, warm cache"),
        "",
        f"Files of {machine['bulk_size']} bytes ending in 1Ah, in folders of 100, named to "
        f"`{build_name}/eoftrim-each --files0-from=LIST` (NUL-separated, in byte order). The bulk "
        "floor (bench/bulk-floor.c, static musl) makes per file exactly openat, flock, the lease, "
        "fstat, one read of the first 8 KiB (which holds the whole file), ftruncate, close, and "
        "its line (one write per line into a pipe, per 64 KiB into a file); one perl process "
        "(bench/bulk-files.pl trim) does the same job over the same list. The commands run in "
        "turns, round after round, each round starting with the next, after one round not "
        "counted; every file is put back and the file system synced before each run, untimed "
        f"(bench/bulk-turns.c). Pinned to CPU {machine['cpu_pinned']}. Ratio: the median of the "
        "per-round ratios; µs per file: the median run over the count. Where a goal applies, the "
        "floor also runs in turns with itself, which shows how far apart the method puts two "
        "equal programs there.",
        "",
        "| files | on | output | rounds | eoftrim-each µs per file | bulk floor µs per file "
        f"| eoftrim-each / bulk floor (goal ≤ {BULK_RATIO}×) | bulk floor in turns with itself "
        "| perl µs per file | eoftrim-each / perl | every file cut |",
        "|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    met = []
    for fs in ("tmpfs", "disk"):
        for count in counts:
            for output in ("file", "pipe"):
                if f"{fs}-{count}-{output}" not in data:
                    continue
                times, cut = data[f"{fs}-{count}-{output}"]
                r = ratio(times, "each", "floor")
                if count in goal_counts:
                    met.append(r <= BULK_RATIO)
                perl = "perl" in times
                cells = [
                    f"{count:,}", FS_NAMES[fs], output, str(len(times["each"])),
                    number(per_file_us(times, "each", count)),
                    number(per_file_us(times, "floor", count)),
                    f"{r:.3f}×" + ("" if count in goal_counts else " (no goal)"),
                    f"{ratio(times, 'floor-again', 'floor'):.3f}×" if "floor-again" in times
                    else "–",
                    number(per_file_us(times, "perl", count)) if perl else "–",
                    f"{ratio(times, 'each', 'perl'):.3f}×" if perl else "–",
                    cut_cell({k: cut[k] for k in ("each", "floor", "perl") if k in cut}, count),
                ]
                lines.append("| " + " | ".join(cells) + " |")
    lines += [
        "",
        f"eoftrim-each within {BULK_RATIO}× of the bulk floor at "
        + " and ".join(f"{c:,}" for c in goal_counts)
        + f" files, on tmpfs and on disk, into a file and into a pipe: {verdict(bool(met) and all(met))}.",
        "",
        "Time per file against the count, output to a file, µs:",
        "",
        "| on | program | " + " | ".join(f"{c:,} files" for c in counts)
        + f" | {counts[-1]:,} against {counts[0]:,} |",
        "|---|---|" + "---|" * (len(counts) + 1),
    ]
    for fs in ("tmpfs", "disk"):
        for key, label in (("each", "eoftrim-each"), ("floor", "bulk floor"), ("perl", "perl")):
            us = [per_file_us(data[f"{fs}-{c}-file"][0], key, c) for c in counts]
            lines.append(f"| {FS_NAMES[fs]} | {label} | " + " | ".join(number(u) for u in us)
                         + f" | {us[-1] / us[0]:.2f}× |")

    lines += [
        "",
        f"At {find_count:,} files: eoftrim-each as on a folder (`-r FOLDER`, output to a file, in "
        "the same turns as the rows above), and `find FOLDER -type f -exec eoftrim {} \\;` with "
        "the static musl eoftrim, one run (about 0.5 ms a file: a process each):",
        "",
        "| on | how | µs per file | against the bulk floor | eoftrim-each (list) faster by "
        "| every file cut |",
        "|---|---|---|---|---|---|",
    ]
    for fs in ("tmpfs", "disk"):
        times, cut = data[f"{fs}-{find_count}-file"]
        each_us = per_file_us(times, "each", find_count)
        floor_us = per_file_us(times, "floor", find_count)
        for key, label in (("each-r", "`eoftrim-each -r`"), ("each-ra", "`eoftrim-each -r -a`"),
                           ("each-rk", "`eoftrim-each -r -k`")):
            if key in times:
                lines.append(f"| {FS_NAMES[fs]} | {label} | {number(per_file_us(times, key, find_count))} "
                             f"| {ratio(times, key, 'floor'):.3f}× | – | {cut_cell({key: cut[key]}, find_count)} |")
        if f"{fs}-{find_count}-find" in data:
            f_times, f_cut = data[f"{fs}-{find_count}-find"]
            find_us = per_file_us(f_times, "find", find_count)
            lines.append(f"| {FS_NAMES[fs]} | `find -exec eoftrim {{}} \\;` | {number(find_us)} "
                         f"| {find_us / floor_us:.1f}× (medians) | {find_us / each_us:.1f}× "
                         f"| {cut_cell(f_cut, find_count)} |")

    to_perl = [ratio(data[f"{fs}-{c}-file"][0], "each", "perl") for fs in ("tmpfs", "disk")
               for c in goal_counts]
    faster = [per_file_us(data[f"{fs}-{find_count}-find"][0], "find", find_count)
              / per_file_us(data[f"{fs}-{find_count}-file"][0], "each", find_count)
              for fs in ("tmpfs", "disk") if f"{fs}-{find_count}-find" in data]
    lines += [
        "",
        f"eoftrim-each no slower than one perl process (at most 1×): "
        f"{verdict(max(to_perl) <= 1)} ({min(to_perl):.3f}–{max(to_perl):.3f}×); at least 20× "
        f"faster than `find -exec eoftrim {{}} \\;`: {verdict(bool(faster) and min(faster) >= 20)} "
        f"({min(faster):.1f}–{max(faster):.1f}×, one run of find each).",
    ]

    # System calls by name, per file.
    calls = {k: strace_calls(os.path.join(scratch, f"bulk-strace-{k}"))
             for k in ("each", "floor", "perl", "find")}
    empty = {k: sum(strace_calls(os.path.join(scratch, f"bulk-strace-{k}-empty")).values())
             for k in ("each", "floor")}
    cuts = {k: turns(os.path.join(scratch, f"bulk-strace-{k}.cut"), ["x"])[1]["x"]
            for k in calls}
    labels = {"each": "eoftrim-each", "floor": "bulk floor", "perl": "perl", "find": "find -exec eoftrim"}
    every = sorted({n for c in calls.values() for n in c},
                   key=lambda n: (-max(c.get(n, 0) for c in calls.values()), n))
    lines += [
        "",
        f"System calls per file, `strace -f -c` over the {find_count:,} files on tmpfs, output to "
        "a file, divided by the count (find's and every eoftrim's own included for find -exec):",
        "",
        "| system call | " + " | ".join(labels[k] for k in calls) + " |",
        "|---|" + "---|" * len(calls),
    ]
    # Calls made for fewer than one file in a hundred by every program go in one row.
    rare = [n for n in every if max(c.get(n, 0) for c in calls.values()) < find_count / 100]
    for name in every:
        if name not in rare:
            lines.append(f"| {name} | " + " | ".join(
                f"{c[name] / find_count:.3f}" if name in c else "" for c in calls.values()) + " |")
    lines.append(f"| the rest ({', '.join(rare)}) | " + " | ".join(
        f"{sum(c.get(n, 0) for n in rare) / find_count:.3f}" for c in calls.values()) + " |")
    lines.append("| all | " + " | ".join(f"{sum(c.values()) / find_count:.3f}"
                                         for c in calls.values()) + " |")
    lines.append("| files cut | " + " | ".join(f"{cuts[k]:,}" for k in calls) + " |")
    lines += [
        "",
        f"Over an empty list eoftrim-each makes {empty['each']} calls and the bulk floor "
        f"{empty['floor']} (start-up and the summary; `strace -c` does not count exit_group).",
    ]
    with open(os.path.join(out, "bulk", "ldd.txt")) as f:
        ldd = f.read()
    static = "not a dynamic executable" in ldd
    lines += [
        "",
        f"`eoftrim-each` linked as `eoftrim` is, {machine['kind']} (the build's choice): "
        f"{verdict(static == machine['kind'].startswith('static'))} "
        f"(`ldd`: {'not a dynamic executable' if static else 'dynamic'}).",
        "",
    ]
    with open(os.path.join(out, "bulk.md"), "w") as f:
        f.write("\n".join(lines))


def parallel_table(scratch, prefix, keys, has_jobs, count):
    """The rows of one output's table, whether each N from 2 up met the goal against the bulk
    floor and against the floor writing each line (where that was timed), and the times per
    file by N (None where not measured)."""
    workers = sorted(int(name.rsplit("-", 1)[1]) for name in os.listdir(scratch)
                     if re.fullmatch(prefix + r"\d+", name))
    data = {n: turns(os.path.join(scratch, f"{prefix}{n}"), keys) for n in workers}
    lines_floor = "lines" in keys
    rows_out, met, met_lines, times_by_n = [], [], [], {}
    if not workers:
        return rows_out, met, met_lines, times_by_n
    # The speed-ups are against one worker.
    floor_one = per_file_us(data[workers[0]][0], "floor", count)
    each_one = per_file_us(data[workers[0]][0], "each", count) if has_jobs else None
    for n in workers:
        times, cut = data[n]
        floor_us = per_file_us(times, "floor", count)
        lines_us = per_file_us(times, "lines", count) if lines_floor else None
        cut_ok = "yes" if all(v == count for v in cut.values()) else ", ".join(
            f"{k} {v:,}" for k, v in cut.items())
        if has_jobs:
            each_us = per_file_us(times, "each", count)
            r = ratio(times, "each", "floor")
            cells = [str(n), str(len(times["floor"])), number(each_us), number(floor_us),
                     f"{r:.3f}×"]
            if lines_floor:
                r_lines = ratio(times, "each", "lines")
                cells += [number(lines_us), f"{ratio(times, 'lines', 'floor'):.3f}×",
                          f"{r_lines:.3f}×"]
            if n >= 2:
                met.append(r <= PARALLEL_RATIO)
                if lines_floor:
                    met_lines.append(r_lines <= PARALLEL_RATIO)
            cells += [f"{each_one / each_us:.2f}×", f"{floor_one / floor_us:.2f}×", cut_ok]
        else:
            each_us = None
            cells = [str(n), str(len(times["floor"])), "(no -j)", number(floor_us), "–"]
            if lines_floor:
                cells += [number(lines_us), f"{ratio(times, 'lines', 'floor'):.3f}×", "–"]
            cells += ["–", f"{floor_one / floor_us:.2f}×", cut_ok]
        times_by_n[n] = (each_us, floor_us, lines_us)
        rows_out.append("| " + " | ".join(cells) + " |")
    return rows_out, met, met_lines, times_by_n


def parallel(scratch, out):
    _, build_name = names(out)
    machine = dict(rows(os.path.join(scratch, "machine"), 2))
    info = dict(rows(os.path.join(scratch, "parallel-info"), 2))
    count = int(info["count"])
    has_jobs = info["has_jobs"] == "yes"
    keys = ["each", "floor"] if has_jobs else ["floor"]
    lines = [
        "## In parallel: eoftrim-each -j N against the bulk floor -j N",
        "",
        machine_line(machine, "parallel", f"{count:,} files of {machine['bulk_size']} bytes on "
                     f"tmpfs ({machine['tmpfs']}), output to a file there, then into a pipe"),
        "",
        f"`{build_name}/eoftrim-each -j N --files0-from=LIST` in turns with `bulk-floor -j N` "
        "(N forked workers taking the names from a shared counter, each with a table of "
        "identities of its own: cheaper than the program may be), as in the bulk table but not "
        "pinned. Ratio: the median of the per-round ratios. Into a file the floor's workers "
        "write 64 KiB at a time while eoftrim-each's write each line before they take their "
        "next file, so the file's table also times `bulk-floor -j N --each-line`, the floor "
        "whose workers write each line as its file is done: the least a program can do that "
        "keeps that rule. Into a pipe both write a line at a time.",
        "",
    ]
    if not has_jobs:
        lines += [f"**`{build_name}/eoftrim-each` does not accept `-j`** (a usage error): only the "
                  "floors were timed.", ""]
    goal = f"(goal ≤ {PARALLEL_RATIO}× at 2, 4, 8)"
    curves = {}
    for prefix, label, with_lines in (("parallel-", "into a file", True),
                                      ("parallel-pipe-", "into a pipe", False)):
        table, met, met_lines, times_by_n = parallel_table(
            scratch, prefix, keys + (["lines"] if with_lines else []), has_jobs, count)
        if not table:
            continue
        curves[label] = times_by_n
        header = ("| workers | rounds | eoftrim-each µs per file | bulk floor µs per file | "
                  f"eoftrim-each / bulk floor {goal} | ")
        if with_lines:
            header += ("floor writing each line µs per file | floor writing each line / bulk "
                       "floor | eoftrim-each / floor writing each line | ")
        header += "eoftrim-each speed-up on 1 worker | floor speed-up | every file cut |"
        lines += [f"Output {label}:", "", header,
                  "|" + "---|" * (header.count("|") - 1)] + table + [
            "",
            f"eoftrim-each -j N within {PARALLEL_RATIO}× of the bulk floor -j N at 2, 4 and 8, "
            f"{label}: "
            + (verdict(bool(met) and all(met)) if has_jobs else "**not measured** (no -j)") + ".",
            "",
        ]
        if with_lines and has_jobs:
            lines += [f"eoftrim-each -j N within {PARALLEL_RATIO}× of the floor writing each line "
                      f"at 2, 4 and 8, {label}: {verdict(bool(met_lines) and all(met_lines))}.",
                      ""]
    lines += ["![Time per file against the number of workers](time-vs-jobs.png)", ""]
    with open(os.path.join(out, "parallel.md"), "w") as f:
        f.write("\n".join(lines))
    workers = sorted({n for times in curves.values() for n in times})
    data_path = os.path.join(out, "time-vs-jobs.dat")
    # One column per curve: eoftrim-each and the floor for each output, the floor writing each
    # line into a file.
    columns = []
    for l in curves:
        if has_jobs:
            columns.append((f"{build_name}/eoftrim-each -j N, {l}", l, 0, 7))
        columns.append((f"bulk floor -j N, {l}", l, 1, 5))
        if any(times[2] is not None for times in curves[l].values()):
            columns.append((f"bulk floor -j N --each-line, {l}", l, 2, 9))
    with open(data_path, "w") as f:
        f.write("workers " + " ".join(f'"{title}"' for title, _, _, _ in columns) + "\n")
        for n in workers:
            values = [curves[l].get(n, (None, None, None))[i] for _, l, i, _ in columns]
            f.write(f"{n} " + " ".join("?" if v is None else f"{v:.4f}" for v in values) + "\n")
    title = (f"{count:,} files of 1 KiB on tmpfs: {machine['cpu']}, {machine['cores']} cores, "
             f"{machine['kernel']}")
    plots = [f'"{data_path}" using 1:{2 + i} with linespoints lw 2 pt {point} title "{name}"'
             for i, (name, _, _, point) in enumerate(columns)]
    script = f"""
set terminal pngcairo size 960,600 font "sans,10"
set output "{os.path.join(out, 'time-vs-jobs.png')}"
set title "{title.replace('"', "'")}" noenhanced
set logscale xy 2
set xlabel "workers (-j N)"
set ylabel "median time per file (µs)"
set xtics ({", ".join(str(n) for n in workers)})
set grid
set key top right noenhanced
set datafile missing "?"
set xrange [0.8:10]
plot {", ".join(plots)}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def assemble(out):
    """results.md: the sections of every part run so far into this directory."""
    lines = ["# eoftrim and eoftrim-each against what people use instead, and against floors",
             "", "Each part is run by `make bench PART=single|bulk|parallel` (all by default); "
             "each section says when and on which branch it was run.", ""]
    for part in ("single", "bulk", "parallel"):
        path = os.path.join(out, f"{part}.md")
        if os.path.exists(path):
            with open(path) as f:
                lines += [f.read().rstrip("\n"), ""]
    with open(os.path.join(out, "results.md"), "w") as f:
        f.write("\n".join(lines))


def main():
    part, scratch, out = sys.argv[1:4]
    if part == "assemble":
        assemble(out)
    else:
        {"single": single, "bulk": bulk, "parallel": parallel}[part](scratch, out)

if __name__ == "__main__":
    main()
