# Timing whole-program runs, for the benchmark scripts that source this file. They set `work`
# to a scratch folder first.

# One timed run: "seconds peak_kb", after removing OUTPUT so that every run writes a new file.
# A failing command shows its standard error and ends the script.
run_once() {
    local output=$1 start end kb
    shift
    rm -f "$output"
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/rss" "$@" > /dev/null 2> "$work/err" ||
        { cat "$work/err" >&2; exit 1; }
    end=$(date +%s%N)
    read -r kb < "$work/rss"
    echo "$(awk -v ns=$((end - start)) 'BEGIN {printf "%.4f", ns / 1e9}') $kb"
}

# "median slowest peak_kb" of a file of "seconds kb" lines.
summary() {
    sort -g "$1" | awk '{t[NR] = $1; if ($2 > kb) kb = $2}
        END {printf "%s %s %d\n", t[int((NR + 1) / 2)], t[NR], kb}'
}
