# shellcheck shell=sh
# The bulk part of `make bench` (sourced by bench/run.sh): eoftrim-each over many small files in
# one process, names with --files0-from, in turns with the bulk floor (bench/bulk-floor.c) and
# one perl process doing the same job, on a tmpfs and on the disk of the build tree; its system
# calls per file; and find -exec eoftrim {} \; once.
rm -rf "$out/bulk"
mkdir -p "$out/bulk"

perl_trim="perl $here/bulk-files.pl trim"
# id|filesystem|count|output|keys, one line per set of commands timed in turns.
: >"$scratch/bulk-sets"
for fs in tmpfs disk; do
    if [ "$fs" = tmpfs ]; then
        dir=$shm_scratch
    else
        dir=$scratch/disk
        mkdir -p "$dir"
    fi
    for pair in $bulk_counts; do
        count=${pair%:*}
        count_rounds=${pair#*:}
        # The counts with a goal, which also get a pipe and the floor in turns with itself.
        with_goal=false
        if [ "$count" -ge 10000 ] || $quick; then
            with_goal=true
        fi
        make_tree "$dir" "$count"
        list=$dir/list-$count
        files=$dir/files-$count
        sync
        say "bulk, $fs, $count files: in turns, output to a file"
        set -- "$each" --files0-from="$list" :: "$floor" --files0-from="$list" :: \
            $perl_trim "$list"
        keys="each floor perl"
        # eoftrim-each as it is used on a folder, with its options, at one count.
        if [ "$count" = "$find_count" ]; then
            set -- "$@" :: "$each" -r -- "$files" :: "$each" -r -a -- "$files" \
                :: "$each" -r -k -- "$files"
            keys="$keys each-r each-ra each-rk"
        fi
        # The floor also in turns with itself: how far apart the method puts two equal
        # programs there (on a shared disk, far).
        if $with_goal; then
            set -- "$@" :: "$floor" --files0-from="$list"
            keys="$keys floor-again"
        fi
        turns "$scratch/bulk-$fs-$count-file" "-c $cpu" "$count_rounds" 1 "$list" \
            "$dir/lines.txt" "$@"
        echo "$fs-$count-file|$fs|$count|file|$keys" >>"$scratch/bulk-sets"
        if $with_goal; then
            say "bulk, $fs, $count files: in turns, output to a pipe"
            turns "$scratch/bulk-$fs-$count-pipe" "-c $cpu" "$count_rounds" 1 "$list" "|" \
                "$each" --files0-from="$list" :: "$floor" --files0-from="$list"
            echo "$fs-$count-pipe|$fs|$count|pipe|each floor" >>"$scratch/bulk-sets"
        fi
        if [ "$count" = "$find_count" ]; then
            say "bulk, $fs, $count files: find -exec eoftrim {} \\; once"
            turns "$scratch/bulk-$fs-$count-find" "" 1 0 "$list" "$dir/lines.txt" \
                find "$files" -type f -exec "$build/eoftrim" "{}" ";"
            echo "$fs-$count-find|$fs|$count|file|find" >>"$scratch/bulk-sets"
        fi
    done
done

# System calls by name, over the files of the find count on the tmpfs, each of them cut; and
# over an empty list, the calls that do not depend on the files.
say "bulk: system calls per file"
list=$shm_scratch/list-$find_count
files=$shm_scratch/files-$find_count
: >"$scratch/bulk-empty"
for key in each floor perl find; do
    case $key in
    each) set -- "$each" --files0-from="$list" ;;
    floor) set -- "$floor" --files0-from="$list" ;;
    perl) set -- $perl_trim "$list" ;;
    find) set -- find "$files" -type f -exec "$build/eoftrim" "{}" ";" ;;
    esac
    turns "$scratch/bulk-strace-$key.cut" "" 1 0 "$list" "$shm_scratch/lines.txt" \
        strace -f -c -o "$scratch/bulk-strace-$key" "$@"
    cp "$scratch/bulk-strace-$key" "$out/bulk/strace-$key.txt"
done
detached strace -f -c -o "$scratch/bulk-strace-each-empty" "$each" --files0-from=/dev/null \
    >/dev/null 2>&1
detached strace -f -c -o "$scratch/bulk-strace-floor-empty" "$floor" --files0-from=/dev/null \
    >/dev/null 2>&1
{
    echo "\$ ldd $each"
    ldd "$each" 2>&1 || true
} >"$out/bulk/ldd.txt"
cp "$scratch"/bulk-sets "$scratch"/bulk-*-file "$scratch"/bulk-*-pipe "$scratch"/bulk-*-find \
    "$out/bulk/"
