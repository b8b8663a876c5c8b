"""Turns what bench/run.sh measured into results.md and time-vs-size.png.

Usage: report.py SCRATCH OUT. SCRATCH holds the hyperfine JSON files (time-SIZE-GROUP.json,
bulk.json), the interleaved timings (pair-SIZE-A-vs-B: nanoseconds of A and of B, one round a
line, for each A:B of the list pairs), strace -c of eoftrim-each over 1,000 files (each-strace,
each-cut) and the '|'-separated lists tools, metrics, properties, sizes, bulk-tools,
bulk-metrics and machine; OUT receives the results.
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


def main():
    scratch, out = sys.argv[1], sys.argv[2]
    build = os.path.dirname(out)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build_name = os.path.relpath(build, root)
    if build_name.startswith(".."):
        build_name = build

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
        "# eoftrim against what people use instead",
        "",
        f"Machine: {machine['cpu']}, {machine['cores']} cores, {machine['kernel']}, "
        f"{machine['system']}, {machine['libc']}, {machine['compiler']}; "
        f"files on {machine['filesystem']}, warm cache; {machine['hyperfine']}; {machine['date']}."
        + (" Quick run (no 1 GiB file)." if machine["quick"] == "true" else ""),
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
    with open(os.path.join(out, "strace.txt")) as f:
        trace = f.read()
    with open(os.path.join(out, "strace-tty.txt")) as f:
        trace_tty = f.read()
    with open(os.path.join(out, "ldd.txt")) as f:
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
        f"## Goals for `{build_name}/eoftrim`",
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
    lines += bulk_section(scratch, machine, ldd)
    lines += [
        "",
        f"## One run of `{build_name}/eoftrim` on a 1 KiB file, every system call (`strace -f`)",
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
    with open(os.path.join(out, "results.md"), "w") as f:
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


def bulk_section(scratch, machine, ldd):
    """The table of many small files, one process each or one for all."""
    tools = rows(os.path.join(scratch, "bulk-tools"), 3)
    with open(os.path.join(scratch, "bulk.json")) as f:
        seconds = {r["command"]: statistics.median(r["times"]) for r in json.load(f)["results"]}
    metrics = {k: (c, n) for k, c, n in rows(os.path.join(scratch, "bulk-metrics"), 3)}
    count = int(machine["bulk_count"])
    perl = seconds["perl-walk"]
    lines = [
        f"## {count:,} small files",
        "",
        f"{count:,} files of {machine['bulk_size']} bytes ending in 1Ah, in directories of 100; "
        f"median of {machine['bulk_runs']} runs, every file put back before each; not pinned "
        f"(xargs -P uses all {machine['cores']} CPUs). System calls per file: `strace -f -c` "
        "over 1,000 such files, the calls of find, xargs and sh included, divided by 1,000.",
        "",
        "| how | seconds | ms per file | against one perl process | system calls per file "
        "| every file cut |",
        "|---|---|---|---|---|---|",
    ]
    for key, label, _ in tools:
        calls, cut = metrics.get(key, ("", ""))
        t = seconds[key]
        per_file = f"{int(calls) / 1000:.1f}" if calls else "?"
        done = "yes" if cut == str(count) else f"no: {cut or '?'} of {count:,}"
        lines.append(f"| {markdown(label)} | {number(t)} | {number(t * 1000 / count, 3)} | "
                     f"{number(t / perl)}× | {per_file} | {done} |")
    find, floor = seconds["find-eoftrim"], seconds["find-floor"]
    lines += [
        "",
        f"One process per file stands far from one process for all: `find -exec eoftrim {{}} \\;` "
        f"takes {number(find)} s, {number(find / perl)}× one perl process that walks all the files "
        f"({number(perl)} s). Even the floor without a C library, run once per file, takes "
        f"{number(floor)} s ({number(floor / perl)}×): what is left is find's fork and exec of "
        f"one process per file, which no program can make cheaper. Spread over the CPUs, "
        f"`xargs -P` takes {number(seconds['xargs-eoftrim'])} s.",
    ]
    if "each" in seconds:
        each = seconds["each"]
        lines += [
            "",
            f"`eoftrim-each` over all of them, a few processes in all (`find -exec ... {{}} +`): "
            f"{number(each)} s, {number(each / perl)}× one perl process (goal: at most 1×: "
            f"{verdict(each <= perl)}), {number(find / each)}× faster than "
            f"`find -exec eoftrim {{}} \\;` (goal: at least 20×: {verdict(find / each >= 20)}).",
        ]
        lines += each_calls(scratch, machine, ldd)
    return lines


def each_calls(scratch, machine, ldd):
    """eoftrim-each's own system calls over 1,000 files, by name, and how it is linked."""
    by_name = {}
    with open(os.path.join(scratch, "each-strace")) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
                by_name[fields[-1]] = int(fields[3])
    cut = dict(rows(os.path.join(scratch, "each-cut"), 2)).get("cut", "?")
    files = 1000
    lines = [
        "",
        f"`eoftrim-each` alone over 1,000 of these files, named on its command line "
        f"(`strace -f -c`; {cut} of {files:,} files cut), calls by name:",
        "",
        "| system call | calls | per file |",
        "|---|---|---|",
    ]
    for name, count in sorted(by_name.items(), key=lambda item: (-item[1], item[0])):
        lines.append(f"| {name} | {count} | {count / files:.3f} |")
    total = sum(by_name.values())
    per_file = sum(n for n in by_name.values() if n >= files) / files
    lines += [
        f"| all | {total} | {total / files:.3f} |",
        "",
        f"Per file: {per_file:.0f} calls, each made once or more for every file (the job's own); "
        f"the rest ({total - sum(n for n in by_name.values() if n >= files)}) are the start-up "
        "and the writes of the report, one per 64 KiB of lines.",
    ]
    # What the build linked both programs against is its own record (file(1) says GNU/Linux
    # for musl and glibc alike); ldd shows whether eoftrim-each is static as that says.
    parts = {block.split("\n", 1)[0]: block for block in ldd.split("$ ")[1:]}
    each_ldd = next((b for h, b in parts.items() if h.startswith("ldd ") and h.endswith("/eoftrim-each")),
                    "")
    static = "not a dynamic executable" in each_ldd
    kind = machine["kind"]
    lines += [
        "",
        f"`eoftrim-each` linked as `eoftrim` is, {kind} (the build's choice): "
        f"{verdict(bool(each_ldd) and static == kind.startswith('static'))} "
        f"(`ldd`: {'not a dynamic executable' if static else 'dynamic'}).",
    ]
    return lines


if __name__ == "__main__":
    main()
