#!/bin/sh
# Builds the fuzz targets in build/fuzz and runs each one from its seed corpus.
#   sh fuzz/run.sh smoke   a few seconds per target (part of `make test`)
#   sh fuzz/run.sh long    minutes per target (`make fuzz`); FUZZ_SECONDS overrides
# Prints the executions of each target and any crash; exits non-zero if one crashed.
# New inputs go to build/fuzz/corpus/<target>; the seeds in fuzz/corpus stay as they are.
set -eu
mode=${1:-smoke}
case "$mode" in
smoke) seconds=${FUZZ_SECONDS:-8} ;;
long) seconds=${FUZZ_SECONDS:-240} ;;
*)
    echo "usage: sh fuzz/run.sh smoke|long" >&2
    exit 2
    ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
compiler=${FUZZ_CXX:-clang++-14}

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DEOFTRIM_FUZZ=ON -DEOFTRIM_TESTS=OFF -DEOFTRIM_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
    --target fuzz_command_tail fuzz_eof_marker >/dev/null

failed=""
# target and the largest input it reads: a length byte and 127 characters; a fault-plan
# header of 14 bytes and a file of 64
for entry in command_tail:128 eof_marker:78; do
    target=${entry%%:*}
    max_len=${entry#*:}
    work=$build/corpus/$target
    artifacts=$build/artifacts/$target
    log=$build/$target.log
    mkdir -p "$work" "$artifacts"
    rm -f "$artifacts"/*
    status=0
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/$target" \
        >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    if [ "$status" -eq 0 ]; then
        echo "fuzz $target: ${runs:-?} executions in ${seconds} s, no crash"
    else
        echo "fuzz $target: CRASH (exit $status) after ${runs:-?} executions; log $log"
        sed -n '/^command tail: \|^marker removal: \|ERROR: \|runtime error: /,$p' "$log" |
            head -n 40
        for input in "$artifacts"/*; do
            if [ -e "$input" ]; then
                echo "  reproduce: $build/fuzz/fuzz_$target $input"
            fi
        done
        failed="$failed $target"
    fi
done
[ -z "$failed" ] || {
    echo "fuzz: crashes in:$failed" >&2
    exit 1
}
