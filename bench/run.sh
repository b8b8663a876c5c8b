#!/bin/sh
# `make bench`: times BUILD/eoftrim against what people use instead, on files of 1 KiB to 1 GiB,
# in turns with a floor that has no C library at all (the single part); eoftrim-each over many
# small files in one process, in turns with a floor for many files (bulk); and eoftrim-each -j N
# against that floor forking N workers (parallel).
# Usage: sh bench/run.sh BUILD [--quick] [--part=single|bulk|parallel|all]...
#   --quick: no 1 GiB file, fewer rounds, at most 10,000 small files.
# Writes BUILD/bench/PART.md for each part run and BUILD/bench/results.md from every PART.md
# there, so that a part run alone replaces only its own section; the plots go beside them. The
# scratch files go under BUILD (the disk of the tree) and under a tmpfs (/dev/shm, or
# BENCH_TMPFS), and are removed however the run ends.
set -eu

usage="usage: sh bench/run.sh BUILD [--quick] [--part=single|bulk|parallel|all]"
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
given=$1
shift
quick=false
parts=
for arg in "$@"; do
    case $arg in
    --quick) quick=true ;;
    --part=all) parts="single bulk parallel" ;;
    --part=single | --part=bulk | --part=parallel) parts="$parts ${arg#--part=}" ;;
    *)
        echo "$usage" >&2
        exit 2
        ;;
    esac
done
parts=${parts:-single bulk parallel}
want() { case " $parts " in *" $1 "*) return 0 ;; *) return 1 ;; esac }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "$given" && pwd)
out=$build/bench
case $build in
"$root"/*) build_name=${build#"$root"/} ;;
*) build_name=$build ;;
esac
tmpfs=${BENCH_TMPFS:-/dev/shm}

# The commands below are handed to hyperfine, script and sed as text.
case $build$root$tmpfs in
*[!A-Za-z0-9_./+-]*)
    echo "bench: the paths $build, $root and $tmpfs must hold only letters, digits and _ . / + -" >&2
    exit 2
    ;;
esac

for tool in hyperfine gnuplot strace script setsid taskset setfattr getfattr findmnt cmake cc ldd \
    musl-gcc perl file find tar sort /usr/bin/python3; do
    command -v "$tool" >/dev/null || {
        echo "bench: $tool is missing (sh tools/install-deps installs it)" >&2
        exit 1
    }
done
[ -x "$build/eoftrim" ] || { echo "bench: no $build/eoftrim (make build)" >&2; exit 1; }
[ "$(uname -m)" = x86_64 ] || { echo "bench: the floor without a C library is x86-64 only" >&2; exit 1; }
each=$build/eoftrim-each
if want bulk || want parallel; then
    [ -x "$each" ] || { echo "bench: no $each (make build)" >&2; exit 1; }
    [ "$(stat -f -c %T "$tmpfs")" = tmpfs ] || {
        echo "bench: $tmpfs is no tmpfs: set BENCH_TMPFS to one" >&2
        exit 1
    }
fi

bulk_size=1024
if $quick; then
    sizes="1024 1048576 67108864"
    need_kib=0
    rounds=8
    round_runs=8
    warmup=2
    pair_rounds=500
    # count:rounds
    bulk_counts="1000:10 10000:5"
    find_count=1000
    par_count=10000
    par_rounds=5
else
    sizes="1024 1048576 67108864 1073741824"
    need_kib=0
    rounds=20
    round_runs=15
    warmup=3
    pair_rounds=2000
    bulk_counts="1000:40 10000:15 100000:9"
    find_count=10000
    par_count=100000
    par_rounds=7
fi
if want single; then
    need_kib=$((need_kib + $($quick && echo 400 || echo 3072) * 1024))
fi
if want bulk; then
    # Each small file takes a block of 4 KiB on the disk.
    for pair in $bulk_counts; do
        need_kib=$((need_kib + ${pair%:*} * 4))
    done
fi
free_kib=$(df -Pk "$build" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
    echo "bench: $build has $free_kib KiB free, the run needs $need_kib" >&2
    exit 1
fi

# Every child runs in a session of its own, so an interrupt can end it and all it started.
scratch=
shm_scratch=
child=
cleanup() {
    if [ -n "$child" ]; then
        kill -TERM "-$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    if [ -n "$scratch" ]; then
        rm -rf "$scratch"
    fi
    if [ -n "$shm_scratch" ]; then
        rm -rf "$shm_scratch"
    fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
scratch=$(mktemp -d "$build/bench-scratch.XXXXXX")
if want bulk || want parallel; then
    shm_scratch=$(mktemp -d "$tmpfs/eoftrim-bench.XXXXXX")
fi

# Runs a command without a controlling terminal, standard input on /dev/null.
detached() {
    setsid -w "$@" </dev/null &
    child=$!
    status=0
    wait "$child" || status=$?
    child=
    return $status
}

# Runs a command line under a pseudo-terminal of its own, so that /dev/tty is there.
terminal() {
    detached env SHELL=/bin/sh script -qefc "$1" /dev/null >/dev/null
}

say() { printf 'bench: %s\n' "$*" >&2; }

# What a build's programs are linked against, as its configure chose it (file(1) says GNU/Linux
# for musl and glibc alike).
link_kind() { # BUILD_DIR
    if [ ! -s "$1/link-kind.txt" ]; then
        echo "bench: $1/link-kind.txt is missing: configure $1 again (make build)" >&2
        exit 1
    fi
    cat "$1/link-kind.txt"
}
kind=$(link_kind "$build")

cflags="-O2 -Wall -Wextra -Werror"
# shellcheck disable=SC2086
{
    cc $cflags -static -nostdlib -ffreestanding -fno-stack-protector \
        -fno-asynchronous-unwind-tables -o "$scratch/floor-nolibc" "$here/nolibc.c"
    musl-gcc $cflags -static -o "$scratch/floor-musl" "$here/floor.c"
    musl-gcc $cflags -static -o "$scratch/bulk-floor" "$here/bulk-floor.c"
    cc $cflags -static -o "$scratch/floor-static" "$here/floor.c"
    cc $cflags -o "$scratch/floor-dynamic" "$here/floor.c"
    cc $cflags -o "$scratch/restore" "$here/restore.c"
    cc $cflags -o "$scratch/interleave" "$here/interleave.c"
    cc $cflags -o "$scratch/bulk-turns" "$here/bulk-turns.c"
    cc $cflags -o "$scratch/peak" "$here/peak.c"
}
restore=$scratch/restore
floor=$scratch/bulk-floor

# Text as DOS left it: CRLF lines, 1 MiB of them, repeated to the size wanted.
block=$scratch/block
head -c 786432 /dev/urandom | base64 -w 76 | sed 's/$/\r/' | head -c 1048576 >"$block"

# hyperfine and the runs it starts stay on one CPU: on a virtual machine, a run that is moved to
# another CPU when it starts can take a third longer, and how often that happens varies from one
# block of runs to the next, which would blur every comparison.
cpu=${BENCH_CPU:-$(sed -n 's/^Cpus_allowed_list:.*[^0-9]\([0-9][0-9]*\)$/\1/p' /proc/self/status)}

mkdir -p "$out"
{
    echo "cpu|$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
    echo "cores|$(nproc)"
    echo "kernel|$(uname -sr)"
    echo "system|Debian $(cat /etc/debian_version 2>/dev/null || echo '?')"
    echo "libc|$(ldd --version | head -n 1)"
    echo "compiler|$(c++ --version | head -n 1)"
    echo "hyperfine|$(hyperfine --version)"
    echo "filesystem|$(findmnt -no FSTYPE -T "$scratch")"
    echo "tmpfs|$tmpfs"
    echo "date|$(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "quick|$quick"
    echo "runs|$rounds rounds of $round_runs runs"
    echo "pair_rounds|$pair_rounds"
    echo "bulk_size|$bulk_size"
    echo "find_count|$find_count"
    echo "kind|$kind"
    echo "musl|musl $(dpkg-query -W -f='${Version}' musl-dev 2>/dev/null || echo '?')"
    echo "cpu_pinned|$cpu"
    # BENCH_BRANCH names what BUILD was built from when that is not this tree's checkout.
    echo "branch|${BENCH_BRANCH:-$(git -C "$root" rev-parse --abbrev-ref HEAD 2>/dev/null || echo '?') $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '')}"
} >"$scratch/machine"

# The small files of the bulk and parallel parts. DIR/files-COUNT: COUNT files of 1 KiB ending
# in 1Ah, in folders of 100; DIR/list-COUNT: their names, NUL-separated, in byte order (as -r
# walks them).
make_tree() { # DIR COUNT
    if [ ! -d "$1/files-$2" ]; then
        say "making $2 files in $1"
        mkdir "$1/files-$2"
        perl "$here/bulk-files.pl" make "$1/files-$2" "$2" "$bulk_size" "$block"
        find "$1/files-$2" -type f -print0 | LC_ALL=C sort -z >"$1/list-$2"
    fi
}

# Times the commands (separated by ::) in turns, each run after the files of LIST are put back
# (bench/bulk-turns.c); PIN is "-c CPU" or empty, OUT a file or "|" for a pipe.
turns() { # RESULT PIN ROUNDS WARMUP LIST OUT COMMAND [:: COMMAND]...
    turns_result=$1
    turns_pin=$2
    turns_rounds=$3
    turns_warmup=$4
    turns_list=$5
    turns_out=$6
    shift 6
    # shellcheck disable=SC2086
    detached "$scratch/bulk-turns" $turns_pin "$turns_rounds" "$turns_warmup" "$turns_list" \
        "$bulk_size" "$turns_out" "$@" >"$turns_result"
}

# The parts, each timed; each writes BUILD/bench/PART.md through report.py.
for part in $parts; do
    say "part $part"
    started=$(date +%s)
    case $part in
    single)
        # shellcheck source=bench/single.sh
        . "$here/single.sh"
        ;;
    bulk)
        # shellcheck source=bench/bulk.sh
        . "$here/bulk.sh"
        ;;
    parallel)
        # shellcheck source=bench/parallel.sh
        . "$here/parallel.sh"
        ;;
    esac
    echo "${part}_seconds|$(($(date +%s) - started))" >>"$scratch/machine"
    /usr/bin/python3 "$here/report.py" "$part" "$scratch" "$out"
    say "wrote $out/$part.md"
done
/usr/bin/python3 "$here/report.py" assemble "$scratch" "$out"
say "wrote $out/results.md"
