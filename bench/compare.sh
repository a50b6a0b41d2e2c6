#!/usr/bin/env bash
# Whole-program figures: copying a 48-megapixel 24-bit BMP with cp, against pixelhort-cli hide
# of a 1 MB file into it and restore of that file, each run RUNS times with a warm page cache.
# Prints the median times, their ratios to cp, and peak memory against the budget (carrier
# pixel bytes + hidden file + 32 MB).
# Usage: bench/compare.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build=${1:-build}
runs=${2:-5}
cli=$build/cli/pixelhort-cli
[ -x "$cli" ] || { echo "compare.sh: $cli not found; build first (make build)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/pixelhort-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

width=8000 height=6000 file_bytes=$((1024 * 1024))
python3 - "$work/carrier.bmp" "$width" "$height" <<'PY'
import os, struct, sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stride = (w * 3 + 3) & ~3
size = stride * h
with open(path, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + size, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, size, 2835, 2835, 0, 0))
    row = os.urandom(stride)
    for y in range(h):  # photo-like noise without paying for 144 MB of urandom
        f.write(row[y % 97:] + row[:y % 97])
PY
head -c "$file_bytes" /dev/urandom > "$work/payload.bin"
printf 'compare-password\n' > "$work/password"
pixel_bytes=$(( ((width * 3 + 3) / 4 * 4) * height ))
budget_kb=$(( (pixel_bytes + file_bytes) / 1024 + 32 * 1024 ))

# Runs a command RUNS times, each time after removing OUTPUT so that every run writes a new
# file; prints "median_seconds max_rss_kb". The wall time comes from the clock in
# nanoseconds, the peak memory from /usr/bin/time.
measure() {
    local output=$1 times=() rss=0 start end m
    shift
    for _ in $(seq "$runs"); do
        rm -f "$output"
        sync "$work" 2> /dev/null || sync
        start=$(date +%s%N)
        "$@" > /dev/null 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
        end=$(date +%s%N)
        read -r m < "$work/time"
        times+=("$(awk -v ns=$((end - start)) 'BEGIN {printf "%.4f", ns / 1e9}')")
        (( m > rss )) && rss=$m
    done
    printf '%s\n' "${times[@]}" | sort -g | awk -v rss="$rss" '{a[NR]=$1} END {print a[int((NR+1)/2)], rss}'
}
timed() { /usr/bin/time -f '%M' -o "$work/time" "$@"; }

cat "$work/carrier.bmp" > /dev/null  # warm the page cache
read -r cp_s cp_kb < <(measure "$work/copy.bmp" timed cp "$work/carrier.bmp" "$work/copy.bmp")
rm -f "$work/copy.bmp"
read -r hide_s hide_kb < <(measure "$work/out.bmp" timed "$cli" hide \
    --password-file "$work/password" "$work/carrier.bmp" "$work/payload.bin" "$work/out.bmp")
read -r restore_s restore_kb < <(measure "$work/restored.bin" timed "$cli" restore \
    --password-file "$work/password" -o "$work/restored.bin" "$work/out.bmp")
cmp -s "$work/payload.bin" "$work/restored.bin" || { echo "compare.sh: restored file differs" >&2; exit 1; }

printf 'carrier %dx%d, 24-bit, %d bytes of pixels; hidden file %d bytes; %d runs each\n' \
    "$width" "$height" "$pixel_bytes" "$file_bytes" "$runs"
printf '%-8s %8s s  %6s x cp  peak %7d KB\n' cp "$cp_s" 1.00 "$cp_kb"
for row in "hide $hide_s $hide_kb" "restore $restore_s $restore_kb"; do
    set -- $row
    printf '%-8s %8s s  %6s x cp  peak %7d KB (budget %d KB)\n' "$1" "$2" \
        "$(awk -v a="$2" -v b="$cp_s" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')" "$3" "$budget_kb"
done
