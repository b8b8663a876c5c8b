# shellcheck shell=sh
# The single part of `make bench` (sourced by bench/run.sh): BUILD/eoftrim and what people use
# instead, one run on one file of 1 KiB to 1 GiB, in turns with the floors; system calls, peak
# memory and what each tool keeps of the file.
rm -rf "$out/single"
mkdir -p "$out/single"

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
        >>"$out/single/hyperfine.log" 2>&1
}

# A:B, A timed in turns with B.
pairs="eoftrim:floor-nolibc eoftrim-glibc:floor-nolibc eoftrim-dynamic:floor-nolibc
floor-musl:floor-nolibc floor-static:floor-nolibc floor-nolibc:floor-nolibc
eoftrim:floor-musl eoftrim-glibc:floor-musl eoftrim-dynamic:floor-musl floor-static:floor-musl"
if [ -n "$before" ]; then
    pairs="$pairs eoftrim-glibc:eoftrim-before"
fi
echo "$pairs" | tr ' ' '\n' >"$scratch/pairs"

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
detached strace -f -o "$out/single/strace.txt" "$build/eoftrim" "$scratch/one" >/dev/null 2>&1
"$restore" "$scratch/one" 1024
terminal "strace -f -o $out/single/strace-tty.txt $build/eoftrim $scratch/one"
{
    for program in "$build/eoftrim" "$build/bench-dynamic/eoftrim"; do
        if [ -x "$program" ]; then
            echo "\$ ldd $program"
            ldd "$program" 2>&1 || true
        fi
    done
    echo "\$ file $build/eoftrim"
    file "$build/eoftrim" 2>&1 || true
} >"$out/single/ldd.txt"
for program in eoftrim:"$build/eoftrim" eoftrim-glibc:"$build/bench-static-glibc/eoftrim" \
    eoftrim-dynamic:"$build/bench-dynamic/eoftrim" floor-nolibc:"$scratch/floor-nolibc"; do
    echo "${program%%:*}|$(stat -c %s "${program#*:}")"
done >"$scratch/sizes"

mkdir "$out/single/json" "$out/single/turns"
cp "$scratch"/time-*.json "$out/single/json/"
cp "$scratch"/pair-* "$out/single/turns/"
