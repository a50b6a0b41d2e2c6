#!/usr/bin/env bash
# Whole-program figures with a warm page cache: copying a 24-bit BMP with cp, against
# pixelhort-cli hide of a 1 MB file into it, restore of that file, and restore of a 1 KB file
# (which reads only the rows that hold it). The commands take turns, run after run, so that a
# busy machine slows them alike. Prints for each the median and the slowest time, their ratios
# to cp's median and slowest, and the peak memory against the budget (hidden file + 32 MB).
#
# Usage: bench/compare.sh [--huge] [--runs N] [BUILD_DIR]
#   48 megapixels (8000 x 6000); --huge adds the largest picture the format takes,
#   26,000 x 27,500 (a 2.1 GB file, made once under BUILD_DIR/bench-data and kept there).
set -euo pipefail

huge=0 runs=7 build=build
while (($#)); do
    case $1 in
        --huge) huge=1 ;;
        --runs) runs=$2; shift ;;
        -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) build=$1 ;;
    esac
    shift
done
((runs >= 1)) || { echo "compare.sh: --runs must be at least 1" >&2; exit 1; }
cli=$build/cli/pixelhort-cli
[ -x "$cli" ] || { echo "compare.sh: $cli not found; build first (make build)" >&2; exit 1; }
data=$build/bench-data
mkdir -p "$data"
work=$(mktemp -d "${TMPDIR:-/tmp}/pixelhort-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

# Makes a W x H 24-bit bottom-up BMP of photo-like noise once: one random row, rotated from
# row to row, written row by row (seconds even for 2 GB).
picture() {
    local path=$data/noise-$1x$2.bmp
    if [ ! -s "$path" ]; then
        python3 - "$path.part" "$1" "$2" <<'PY'
import os, struct, sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stride = (w * 3 + 3) & ~3
size = stride * h
with open(path, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + size, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, size, 2835, 2835, 0, 0))
    row = os.urandom(stride)
    twice = row + row
    for y in range(h):
        k = (y * 97) % stride
        f.write(twice[k:k + stride])
PY
        mv "$path.part" "$path"
    fi
    echo "$path"
}

printf 'compare-password\n' > "$work/password"
head -c $((1024 * 1024)) /dev/urandom > "$work/file-1M.bin"
head -c 1024 /dev/urandom > "$work/file-1K.bin"

bench() {
    local width=$1 height=$2 carrier pixel_bytes name
    carrier=$(picture "$width" "$height")
    pixel_bytes=$(( ((width * 3 + 3) / 4 * 4) * height ))
    cat "$carrier" > /dev/null  # warm the page cache
    # The pictures restored from, made once per picture.
    for size in 1M 1K; do
        rm -f "$work/hidden-$size.bmp"
        "$cli" hide --password-file "$work/password" "$carrier" "$work/file-$size.bin" \
            "$work/hidden-$size.bmp" > /dev/null
    done
    : > "$work/cp" && : > "$work/hide" && : > "$work/restore-1M" && : > "$work/restore-1K"
    for _ in $(seq "$runs"); do
        run_once "$work/copy.bmp" cp "$carrier" "$work/copy.bmp" >> "$work/cp"
        rm -f "$work/copy.bmp"
        run_once "$work/out.bmp" "$cli" hide --password-file "$work/password" "$carrier" \
            "$work/file-1M.bin" "$work/out.bmp" >> "$work/hide"
        rm -f "$work/out.bmp"
        for size in 1M 1K; do
            run_once "$work/restored-$size.bin" "$cli" restore --password-file "$work/password" \
                -o "$work/restored-$size.bin" "$work/hidden-$size.bmp" >> "$work/restore-$size"
            cmp -s "$work/file-$size.bin" "$work/restored-$size.bin" ||
                { echo "compare.sh: the restored $size file differs" >&2; exit 1; }
        done
    done
    rm -f "$work"/hidden-*.bmp "$work"/restored-*.bin

    printf '\n%d x %d pixels, 24-bit: %d bytes of pixels; %d runs each, taking turns\n' \
        "$width" "$height" "$pixel_bytes" "$runs"
    printf '%-11s %9s %9s %8s %8s %12s %12s\n' "" median slowest "x cp" "x cp" "peak KB" "budget KB"
    read -r cp_median cp_slowest cp_kb < <(summary "$work/cp")
    printf '%-11s %8ss %8ss %8s %8s %12d\n' cp "$cp_median" "$cp_slowest" 1.00 1.00 "$cp_kb"
    for name in hide:1048576 restore-1M:1048576 restore-1K:1024; do
        local file=${name%%:*} bytes=${name##*:} median slowest kb
        read -r median slowest kb < <(summary "$work/$file")
        printf '%-11s %8ss %8ss %8s %8s %12d %12d\n' "$file" "$median" "$slowest" \
            "$(awk -v a="$median" -v b="$cp_median" 'BEGIN {printf "%.2f", a / b}')" \
            "$(awk -v a="$slowest" -v b="$cp_slowest" 'BEGIN {printf "%.2f", a / b}')" \
            "$kb" $((bytes / 1024 + 32 * 1024))
    done
}

printf 'CPU: %s; %s\n' "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" \
    "$(grep -o 'avx512[a-z_]*\|avx2\|gfni' /proc/cpuinfo | sort -u | tr '\n' ' ')"
bench 8000 6000
if ((huge)); then
    bench 26000 27500
fi
