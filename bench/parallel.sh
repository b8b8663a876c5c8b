# shellcheck shell=sh
# The parallel part of `make bench` (sourced by bench/run.sh): eoftrim-each -j N in turns with
# the bulk floor forking the same N workers, over the small files on the tmpfs, output to a
# file there (also against the floor writing each line as its file is done) and into a pipe.
# Not pinned: the workers need their CPUs.
rm -rf "$out/parallel"
mkdir -p "$out/parallel"

list=$shm_scratch/list-$par_count
make_tree "$shm_scratch" "$par_count"
# Whether this eoftrim-each has -j: a usage error says not.
jobs_status=0
"$each" -j 1 --files0-from=/dev/null >/dev/null 2>&1 || jobs_status=$?
echo "count|$par_count" >"$scratch/parallel-info"
echo "has_jobs|$([ "$jobs_status" -eq 0 ] && echo yes || echo no)" >>"$scratch/parallel-info"
for n in 1 2 4 8; do
    say "parallel: $n workers over $par_count files"
    if [ "$jobs_status" -eq 0 ]; then
        set -- "$each" -j "$n" --files0-from="$list" :: "$floor" -j "$n" --files0-from="$list"
    else
        set -- "$floor" -j "$n" --files0-from="$list"
    fi
    # Into a file, also the floor whose workers write each line as its file is done, as
    # eoftrim-each's must.
    turns "$scratch/parallel-$n" "" "$par_rounds" 1 "$list" "$shm_scratch/lines.txt" "$@" \
        :: "$floor" -j "$n" --each-line --files0-from="$list"
    # Into a pipe both write a line at a time.
    say "parallel: $n workers over $par_count files, into a pipe"
    turns "$scratch/parallel-pipe-$n" "" "$par_rounds" 1 "$list" "|" "$@"
done
cp "$scratch/parallel-info" "$scratch"/parallel-[0-9]* "$scratch"/parallel-pipe-[0-9]* \
    "$out/parallel/"
