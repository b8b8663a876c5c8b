#!/bin/sh
# `make bench`: times BUILD/eoftrim against what people use instead, on files of 1 KiB to 1 GiB,
# in turns with a floor that has no C library at all, and over many small files.
# Usage: sh bench/run.sh BUILD [--quick]   (--quick leaves out 1 GiB and has 1,000 small files)
# Writes BUILD/bench/results.md and BUILD/bench/time-vs-size.png; the scratch files go under BUILD
# (the disk of the tree) and are removed however the run ends.
set -eu

usage="usage: sh bench/run.sh BUILD [--quick]"
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
quick=false
if [ "${2:-}" = --quick ]; then
    quick=true
elif [ $# -gt 1 ]; then
    echo "$usage" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "$1" && pwd)
out=$build/bench
case $build in
"$root"/*) build_name=${build#"$root"/} ;;
*) build_name=$build ;;
esac

# The commands below are handed to hyperfine, script and sed as text.
case $build$root in
*[!A-Za-z0-9_./+-]*)
    echo "bench: the paths $build and $root must hold only letters, digits and _ . / + -" >&2
    exit 2
    ;;
esac

for tool in hyperfine gnuplot strace script setsid taskset setfattr getfattr findmnt cmake cc ldd \
    musl-gcc perl file find xargs tar /usr/bin/python3; do
    command -v "$tool" >/dev/null || {
        echo "bench: $tool is missing (sh tools/install-deps installs it)" >&2
        exit 1
    }
done
[ -x "$build/eoftrim" ] || { echo "bench: no $build/eoftrim (make build)" >&2; exit 1; }
[ "$(uname -m)" = x86_64 ] || { echo "bench: the floor without a C library is x86-64 only" >&2; exit 1; }

if $quick; then
    sizes="1024 1048576 67108864"
    need_kib=$((400 * 1024))
    rounds=8
    round_runs=8
    warmup=2
    pair_rounds=500
    bulk_count=1000
    bulk_runs=2
else
    sizes="1024 1048576 67108864 1073741824"
    need_kib=$((3 * 1024 * 1024))
    rounds=20
    round_runs=15
    warmup=3
    pair_rounds=2000
    bulk_count=10000
    bulk_runs=3
fi
free_kib=$(df -Pk "$build" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
    echo "bench: $build has $free_kib KiB free, the run needs $need_kib" >&2
    exit 1
fi

# Every child runs in a session of its own, so an interrupt can end it and all it started.
scratch=
child=
cleanup() {
    if [ -n "$child" ]; then
        kill -TERM "-$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    if [ -n "$scratch" ]; then
        rm -rf "$scratch"
    fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
scratch=$(mktemp -d "$build/bench-scratch.XXXXXX")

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

# The other ways of linking, built beside the given one: static on glibc (the fallback when
# musl is missing) and dynamic on glibc (the Debian package's).
for variant in static-glibc:-DEOFTRIM_STATIC=ON:-DEOFTRIM_MUSL=OFF dynamic:-DEOFTRIM_STATIC=OFF:; do
    name=${variant%%:*}
    flags=${variant#*:}
    say "building the $name variant in $build/bench-$name"
    # shellcheck disable=SC2046
    cmake -S "$root" -B "$build/bench-$name" -DCMAKE_BUILD_TYPE=Release -DEOFTRIM_TESTS=OFF \
        $(echo "$flags" | tr : ' ') >/dev/null
    cmake --build "$build/bench-$name" --target eoftrim -j 2 >/dev/null
done
glibc_kind=$(link_kind "$build/bench-static-glibc")
dynamic_kind=$(link_kind "$build/bench-dynamic")

# The static glibc build as it was before the musl link came in (the parent of the commit that
# added cmake/musl.cmake), so that the fallback can be timed against it. Without the history
# (a tarball), it is left out and the report says so.
before_commit=$(git -C "$root" log --diff-filter=A --format=%H -- cmake/musl.cmake 2>/dev/null |
    tail -n 1) || before_commit=
before=
if [ -n "$before_commit" ] && git -C "$root" rev-parse -q --verify "$before_commit^" >/dev/null; then
    before_commit=$(git -C "$root" rev-parse "$before_commit^")
    before_src=$build/bench-before-src
    if [ "$(cat "$before_src/.commit" 2>/dev/null)" != "$before_commit" ]; then
        rm -rf "$before_src" "$build/bench-before"
        mkdir -p "$before_src"
        git -C "$root" archive "$before_commit" | tar -x -C "$before_src"
        echo "$before_commit" >"$before_src/.commit"
    fi
    say "building the static glibc build of before musl ($before_commit) in $build/bench-before"
    cmake -S "$before_src" -B "$build/bench-before" -DCMAKE_BUILD_TYPE=Release \
        -DEOFTRIM_TESTS=OFF -DEOFTRIM_STATIC=ON >/dev/null
    cmake --build "$build/bench-before" --target eoftrim -j 2 >/dev/null
    before=$build/bench-before/eoftrim
else
    say "no git history here: the static glibc build of before musl is left out"
fi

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
    cc $cflags -o "$scratch/peak" "$here/peak.c"
}
restore=$scratch/restore

# key|group|label|command (the file name is appended). The rewrite group copies the whole file,
# so it has fewer runs from 64 MiB on; tty runs under a terminal.
sed -e "s|@EOFTRIM@|$build/eoftrim|g" -e "s|@BUILD_DIR@|$build|g" \
    -e "s|@KIND@|$kind|g" -e "s|@GLIBC_KIND@|$glibc_kind|g" -e "s|@DYNAMIC_KIND@|$dynamic_kind|g" \
    -e "s|@BUILD@|$build_name|g" -e "s|@FLOOR@|$scratch/floor|g" <<'EOF' |
eoftrim|fast|eoftrim, @KIND@ (@BUILD@/eoftrim)|@EOFTRIM@
eoftrim-tty|tty|eoftrim, @KIND@, under a terminal|@EOFTRIM@
eoftrim-glibc|fast|eoftrim, @GLIBC_KIND@ (@BUILD@/bench-static-glibc)|@BUILD_DIR@/bench-static-glibc/eoftrim
eoftrim-before|fast|eoftrim, static glibc, before musl (@BUILD@/bench-before)|@BUILD_DIR@/bench-before/eoftrim
eoftrim-dynamic|fast|eoftrim, @DYNAMIC_KIND@ (@BUILD@/bench-dynamic)|@BUILD_DIR@/bench-dynamic/eoftrim
floor-nolibc|fast|floor without a C library|@FLOOR@-nolibc
floor-musl|fast|C floor, static musl|@FLOOR@-musl
floor-static|fast|C floor, static glibc|@FLOOR@-static
floor-dynamic|fast|C floor, dynamic glibc|@FLOOR@-dynamic
truncate|fast|truncate -s -1 (no check)|truncate -s -1
perl|fast|perl sysseek + truncate|perl -e 'open F,"+<",$ARGV[0] or die; $n=-s F; $n and sysseek(F,$n-1,0) and sysread(F,$b,1) and $b eq "\x1a" and truncate(F,$n-1)'
sh|fast|sh: tail -c1 + truncate|sh -c '[ "$(tail -c1 "$1")" = "$(printf "\032")" ] && truncate -s -1 "$1"' sh
python|fast|python3 pread + ftruncate|/usr/bin/python3 -c 'import os,sys; f=os.open(sys.argv[1],os.O_RDWR); n=os.lseek(f,0,os.SEEK_END); n and os.pread(f,1,n-1)==b"\x1a" and os.ftruncate(f,n-1)'
perl-pi|rewrite|perl -0777 -pi|perl -0777 -pi -e 's/\x1a\z//'
sed|rewrite|sed -i|sed -i '$ s/\x1a$//'
EOF
    while IFS= read -r line; do
        if [ "${line%%|*}" != eoftrim-before ] || [ -n "$before" ]; then
            echo "$line"
        fi
    done >"$scratch/tools"

# Text as DOS left it: CRLF lines, 1 MiB of them, repeated to the size wanted.
block=$scratch/block
head -c 786432 /dev/urandom | base64 -w 76 | sed 's/$/\r/' | head -c 1048576 >"$block"

make_file() { # FILE SIZE: SIZE bytes of the text, the last one 1Ah
    if [ "$2" -le 1048576 ]; then
        head -c "$2" "$block" >"$1"
    else
        n=$(($2 / 1048576))
        : >"$1"
        while [ "$n" -gt 0 ]; do
            cat "$block" >>"$1"
            n=$((n - 1))
        done
    fi
    "$restore" "$1" "$2"
}

# Runs tool KEY's command on FILE the way its group asks: under a terminal or without one.
run_tool() { # KEY COMMAND FILE PREFIX...: PREFIX is put before the command (strace, time)
    tool_key=$1
    tool_command=$2
    tool_file=$3
    shift 3
    if [ "$tool_key" = eoftrim-tty ]; then
        terminal "$* $tool_command $tool_file"
    else
        eval "set -- \"\$@\" $tool_command"
        detached "$@" "$tool_file" >/dev/null 2>&1
    fi
}

# hyperfine and the runs it starts stay on one CPU: on a virtual machine, a run that is moved to
# another CPU when it starts can take a third longer, and how often that happens varies from one
# block of runs to the next, which would blur every comparison.
cpu=${BENCH_CPU:-$(sed -n 's/^Cpus_allowed_list:.*[^0-9]\([0-9][0-9]*\)$/\1/p' /proc/self/status)}

# One hyperfine over the commands of GROUP on $file, the marker put back before every run.
time_group() { # GROUP ROUND RUNS WARMUP JSON
    group=$1
    group_round=$2
    group_runs=$3
    group_warmup=$4
    json=$5
    if [ "$group" = tty ]; then
        terminal "taskset -c $cpu hyperfine -N --style basic --runs $group_runs \
            --warmup $group_warmup --prepare '$restore $file $size' --export-json $json \
            -n eoftrim-tty '$build/eoftrim $file'"
        return
    fi
    set --
    while IFS='|' read -r key g _ command; do
        if [ "$g" = "$group" ]; then
            set -- "$@" -n "$key" "$command $file"
        fi
    done <"$scratch/tools"
    turn=1
    while [ "$turn" -lt "$group_round" ]; do
        set -- "$@" "$1" "$2" "$3"
        shift 3
        turn=$((turn + 1))
    done
    detached taskset -c "$cpu" hyperfine -N --style basic --runs "$group_runs" \
        --warmup "$group_warmup" --prepare "$restore $file $size" --export-json "$json" "$@" \
        >>"$out/hyperfine.log" 2>&1
}

# A:B, A timed in turns with B.
pairs="eoftrim:floor-nolibc eoftrim-glibc:floor-nolibc eoftrim-dynamic:floor-nolibc
floor-musl:floor-nolibc floor-static:floor-nolibc floor-nolibc:floor-nolibc
eoftrim:floor-musl eoftrim-glibc:floor-musl eoftrim-dynamic:floor-musl floor-static:floor-musl"
if [ -n "$before" ]; then
    pairs="$pairs eoftrim-glibc:eoftrim-before"
fi
echo "$pairs" | tr ' ' '\n' >"$scratch/pairs"

rm -rf "$out"
mkdir -p "$out"
: >"$scratch/metrics"

for size in $sizes; do
    file=$scratch/data-$size
    say "$size bytes: making the file"
    make_file "$file" "$size"
    # No write-back of the new file may fall into the timings.
    sync
    say "$size bytes: timing"
    # In rounds, each starting with another tool, so that a burst of load elsewhere on the
    # machine falls on every tool alike.
    round=1
    while [ "$round" -le "$rounds" ]; do
        time_group fast "$round" "$round_runs" "$warmup" "$scratch/time-$size-fast-$round.json"
        time_group tty "$round" "$round_runs" "$warmup" "$scratch/time-$size-tty-$round.json"
        round=$((round + 1))
    done
    # Last: the rewriting tools leave a whole new file to be written back.
    if [ "$size" -ge 1073741824 ]; then
        time_group rewrite 1 3 1 "$scratch/time-$size-rewrite.json"
    elif [ "$size" -ge 67108864 ]; then
        time_group rewrite 1 "$rounds" 1 "$scratch/time-$size-rewrite.json"
    else
        time_group rewrite 1 $((rounds * round_runs)) "$warmup" "$scratch/time-$size-rewrite.json"
    fi

    # Each program in turns with a floor, run after run; the ratio is taken per round. The floor
    # in turns with itself shows what the method can tell apart.
    say "$size bytes: in turns with the floors"
    for pair in $pairs; do
        a=$(awk -F'|' -v key="${pair%%:*}" '$1 == key { print $4 }' "$scratch/tools")
        b=$(awk -F'|' -v key="${pair#*:}" '$1 == key { print $4 }' "$scratch/tools")
        detached taskset -c "$cpu" "$scratch/interleave" "$pair_rounds" 20 "$file" "$size" \
            "$a" -- "$b" >"$scratch/pair-$size-${pair%%:*}-vs-${pair#*:}"
    done

    say "$size bytes: counting system calls and peak memory"
    while IFS='|' read -r key g _ command; do
        "$restore" "$file" "$size"
        run_tool "$key" "$command" "$file" strace -f -c -o "$scratch/strace" || true
        calls=$(awk '$NF == "total" { print $4 }' "$scratch/strace")
        # The least of five runs: which pages a run touches varies a little.
        peak=
        tries=5
        if [ "$g" = rewrite ] && [ "$size" -ge 67108864 ]; then
            tries=1
        fi
        while [ "$tries" -gt 0 ]; do
            "$restore" "$file" "$size"
            : >"$scratch/peak.kib"
            run_tool "$key" "$command" "$file" "$scratch/peak" "$scratch/peak.kib" || true
            this=$(cat "$scratch/peak.kib")
            if [ -z "$peak" ] || [ "${this:-0}" -lt "$peak" ]; then
                peak=$this
            fi
            tries=$((tries - 1))
        done
        echo "$key|$size|$calls|$peak" >>"$scratch/metrics"
    done <"$scratch/tools"
    rm -f "$file"
done

# What each tool keeps of the file (inode, a hard link, an extended attribute), and whether
# it does the right thing where a shortcut goes wrong.
say "checking what each tool keeps and its edge cases"
: >"$scratch/properties"
cases="marker|text\r\n\032|text\r\n
1Ah LF|text\032\n|text\032\n
no 1Ah|text\r\n|text\r\n
empty||
1Ah 1Ah|text\032\032|text\032"
while IFS='|' read -r key g _ command; do
    dir=$scratch/keep
    rm -rf "$dir"
    mkdir "$dir"
    make_file "$dir/file" 1024
    ln "$dir/file" "$dir/link"
    setfattr -n user.bench -v kept "$dir/file"
    inode=$(stat -c %i "$dir/file")
    run_tool "$key" "$command" "$dir/file" || true
    done_job=$([ "$(stat -c %s "$dir/file")" = 1023 ] && echo yes || echo no)
    keeps_inode=$([ "$(stat -c %i "$dir/file")" = "$inode" ] && echo yes || echo no)
    keeps_links=$([ "$(stat -c %h "$dir/file")" = 2 ] && cmp -s "$dir/file" "$dir/link" &&
        echo yes || echo no)
    keeps_xattr=$([ "$(getfattr --only-values -n user.bench "$dir/file" 2>/dev/null)" = kept ] &&
        echo yes || echo no)

    wrong=
    while IFS='|' read -r name before after; do
        rm -rf "$dir"
        mkdir "$dir"
        # shellcheck disable=SC2059
        printf "$before" >"$dir/file"
        # shellcheck disable=SC2059
        printf "$after" >"$dir/want"
        run_tool "$key" "$command" "$dir/file" || true
        cmp -s "$dir/file" "$dir/want" || wrong="$wrong${wrong:+, }$name"
    done <<EOF
$cases
EOF
    echo "$key|$done_job|$keeps_inode|$keeps_links|$keeps_xattr|$wrong" >>"$scratch/properties"
done <"$scratch/tools"

# One run of the program, every system call, with and without a terminal.
make_file "$scratch/one" 1024
detached strace -f -o "$out/strace.txt" "$build/eoftrim" "$scratch/one" >/dev/null 2>&1
"$restore" "$scratch/one" 1024
terminal "strace -f -o $out/strace-tty.txt $build/eoftrim $scratch/one"
{
    for program in "$build/eoftrim" "$build/eoftrim-each" "$build/bench-dynamic/eoftrim"; do
        if [ -x "$program" ]; then
            echo "\$ ldd $program"
            ldd "$program" 2>&1 || true
        fi
    done
    echo "\$ file $build/eoftrim $build/eoftrim-each"
    file "$build/eoftrim" "$build/eoftrim-each" 2>&1 || true
} >"$out/ldd.txt"
for program in eoftrim:"$build/eoftrim" eoftrim-glibc:"$build/bench-static-glibc/eoftrim" \
    eoftrim-dynamic:"$build/bench-dynamic/eoftrim" floor-nolibc:"$scratch/floor-nolibc"; do
    echo "${program%%:*}|$(stat -c %s "${program#*:}")"
done >"$scratch/sizes"

# Many small files, one process each or one for all. Not pinned: xargs -P uses every CPU.
say "$bulk_count small files: making them"
bulk=$scratch/bulk
bulk_size=1024
few=$scratch/bulk-1000
mkdir "$bulk" "$few"
perl "$here/bulk-files.pl" make "$bulk" "$bulk_count" "$bulk_size" "$block"
perl "$here/bulk-files.pl" make "$few" 1000 "$bulk_size" "$block"
each=
if [ -x "$build/eoftrim-each" ]; then
    each=$build/eoftrim-each
fi
# key|label|command; @DIR@ is the directory of files.
sed -e "s|@EOFTRIM@|$build/eoftrim|g" -e "s|@GLIBC@|$build/bench-static-glibc/eoftrim|g" \
    -e "s|@FLOOR@|$scratch/floor-nolibc|g" -e "s|@NPROC@|$(nproc)|g" -e "s|@KIND@|$kind|g" \
    -e "s|@GLIBC_KIND@|$glibc_kind|g" -e "s|@EACH@|$each|g" -e "s|@BUILD@|$build_name|g" <<'EOF' |
find-eoftrim|find -exec eoftrim {} \; (@KIND@)|find @DIR@ -type f -exec @EOFTRIM@ {} ';'
find-glibc|find -exec eoftrim {} \; (@GLIBC_KIND@)|find @DIR@ -type f -exec @GLIBC@ {} ';'
find-floor|find -exec floor {} \; (floor without a C library)|find @DIR@ -type f -exec @FLOOR@ {} ';'
xargs-eoftrim|xargs -0 -n1 -P@NPROC@ eoftrim, from find -print0 (@KIND@)|sh -c 'find "$1" -type f -print0 | xargs -0 -n1 -P@NPROC@ @EOFTRIM@' sh @DIR@
find-truncate|find -exec truncate -s -1 {} \; (no check)|find @DIR@ -type f -exec truncate -s -1 {} ';'
perl-walk|one perl process: File::Find, sysseek, sysread, truncate|perl -MFile::Find -e 'find({no_chdir => 1, wanted => sub { -f or return; open my $f, "+<", $_ or return; my ($n, $b) = (-s $f); $n and sysseek($f, $n - 1, 0) and sysread($f, $b, 1) and $b eq "\x1a" and truncate($f, $n - 1) }}, @ARGV)' @DIR@
each|find -exec eoftrim-each -- {} + (@BUILD@/eoftrim-each)|find @DIR@ -type f -exec @EACH@ -- {} +
each-r|eoftrim-each -r (@BUILD@/eoftrim-each, default options)|@EACH@ -r -- @DIR@
each-a|eoftrim-each -r -a (every trailing marker)|@EACH@ -r -a -- @DIR@
each-k|eoftrim-each -r -k (dates kept)|@EACH@ -r -k -- @DIR@
EOF
    while IFS='|' read -r key label command; do
        if [ "${key%%-*}" != each ] || [ -n "$each" ]; then
            echo "$key|$label|$command"
        fi
    done >"$scratch/bulk-tools"

say "$bulk_count small files: timing"
set --
while IFS='|' read -r key _ command; do
    set -- "$@" -n "$key" "$(echo "$command" | sed "s|@DIR@|$bulk|g")"
done <"$scratch/bulk-tools"
detached hyperfine -N --style basic --runs "$bulk_runs" \
    --prepare "perl $here/bulk-files.pl restore $bulk $bulk_size" \
    --export-json "$scratch/bulk.json" "$@" >>"$out/hyperfine.log" 2>&1

say "$bulk_count small files: system calls over 1,000 files, and whether every file was cut"
: >"$scratch/bulk-metrics"
while IFS='|' read -r key _ command; do
    perl "$here/bulk-files.pl" restore "$few" "$bulk_size"
    eval "set -- $(echo "$command" | sed "s|@DIR@|$few|g")"
    detached strace -f -c -o "$scratch/strace" "$@" >/dev/null 2>&1 || true
    calls=$(awk '$NF == "total" { print $4 }' "$scratch/strace")
    perl "$here/bulk-files.pl" restore "$bulk" "$bulk_size"
    eval "set -- $(echo "$command" | sed "s|@DIR@|$bulk|g")"
    detached "$@" >/dev/null 2>&1 || true
    cut=$(perl "$here/bulk-files.pl" cut "$bulk" "$bulk_size")
    echo "$key|$calls|$cut" >>"$scratch/bulk-metrics"
done <"$scratch/bulk-tools"

# eoftrim-each alone over the 1,000 files, named on its command line: its calls by name.
: >"$scratch/each-strace"
if [ -n "$each" ]; then
    say "eoftrim-each over 1,000 files: its system calls by name"
    perl "$here/bulk-files.pl" restore "$few" "$bulk_size"
    detached perl "$here/bulk-files.pl" exec "$few" strace -f -c -o "$scratch/each-strace" \
        "$each" >/dev/null 2>&1 || true
    echo "cut|$(perl "$here/bulk-files.pl" cut "$few" "$bulk_size")" >"$scratch/each-cut"
    cp "$scratch/each-strace" "$out/strace-each-1000.txt"
fi

{
    echo "cpu|$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
    echo "cores|$(nproc)"
    echo "kernel|$(uname -sr)"
    echo "system|Debian $(cat /etc/debian_version 2>/dev/null || echo '?')"
    echo "libc|$(ldd --version | head -n 1)"
    echo "compiler|$(c++ --version | head -n 1)"
    echo "hyperfine|$(hyperfine --version)"
    echo "filesystem|$(findmnt -no FSTYPE -T "$scratch")"
    echo "date|$(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "quick|$quick"
    echo "runs|$rounds rounds of $round_runs runs"
    echo "pair_rounds|$pair_rounds"
    echo "bulk_count|$bulk_count"
    echo "bulk_size|$bulk_size"
    echo "bulk_runs|$bulk_runs"
    echo "kind|$kind"
    echo "musl|musl $(dpkg-query -W -f='${Version}' musl-dev 2>/dev/null || echo '?')"
    echo "cpu_pinned|$cpu"
} >"$scratch/machine"

mkdir "$out/json"
cp "$scratch"/time-*.json "$scratch/bulk.json" "$out/json/"
mkdir "$out/turns"
cp "$scratch"/pair-* "$out/turns/"
/usr/bin/python3 "$here/report.py" "$scratch" "$out"
say "wrote $out/results.md and $out/time-vs-size.png"
