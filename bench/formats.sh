#!/usr/bin/env bash
# pixelhort-cli against ImageMagick on a 48-megapixel photo: hiding a 1 MB file into a PNG and
# into a JPEG and writing PNG, against `convert photo.png out.png` and `convert photo.jpg
# out.png`; restoring from the PNG, against `convert photo.png out.bmp`. Each run RUNS times
# with a warm page cache; prints median times, the ratios, output sizes and peak memory against
# the budget (the picture's 8-bit RGB pixels + the hidden file + 64 MB). The photo is made here
# (plasma and sensor-like noise), never committed; with PHOTO_DIR set it is kept there and made
# only once for each size (making it takes minutes).
# Usage: [WIDTH=8000 HEIGHT=6000] [PHOTO_DIR=dir] bench/formats.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build=${1:-build}
runs=${2:-5}
cli=$build/cli/pixelhort-cli
im=/usr/bin/convert
[ -x "$im" ] || im=convert
[ -x "$cli" ] || { echo "formats.sh: $cli not found; build first (make build)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/pixelhort-formats.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

width=${WIDTH:-8000} height=${HEIGHT:-6000} file_bytes=$((1024 * 1024))
photos=$work
if [ -n "${PHOTO_DIR:-}" ]; then
    photos=$PHOTO_DIR/${width}x${height}
    mkdir -p "$photos"
fi
if [ ! -s "$photos/photo.jpg" ]; then
    echo "making a ${width}x${height} photo ..." >&2
    "$im" -size ${width}x${height} -seed 7 plasma:fractal -attenuate 0.4 +noise Gaussian -depth 8 \
        -define png:exclude-chunks=date,time "$photos/photo.png"
    "$im" "$photos/photo.png" -quality 92 "$photos/photo.jpg.part"
    mv "$photos/photo.jpg.part" "$photos/photo.jpg"
fi
[ "$photos" = "$work" ] || ln -s "$photos/photo.png" "$photos/photo.jpg" "$work/"
head -c "$file_bytes" /dev/urandom > "$work/payload.bin"
printf 'formats-password\n' > "$work/password"
budget_kb=$(( (width * height * 3 + file_bytes) / 1024 + 64 * 1024 ))

# Runs a command RUNS times, removing OUTPUT before each; prints "median_seconds max_rss_kb".
measure() {
    local output=$1 median slowest kb
    shift
    : > "$work/runs"
    for _ in $(seq "$runs"); do
        run_once "$output" "$@" >> "$work/runs"
    done
    read -r median slowest kb < <(summary "$work/runs")
    echo "$median $kb"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
size() { stat -L -c %s "$1"; }

cat "$work/photo.png" "$work/photo.jpg" > /dev/null  # warm the page cache

read -r im_png_s im_png_kb < <(measure "$work/im.png" "$im" "$work/photo.png" "$work/im.png")
im_png_size=$(size "$work/im.png")
read -r png_s png_kb < <(measure "$work/hidden.png" "$cli" hide --password-file "$work/password" \
    "$work/photo.png" "$work/payload.bin" "$work/hidden.png")
png_size=$(size "$work/hidden.png")
read -r im_jpg_s im_jpg_kb < <(measure "$work/im-jpg.png" "$im" "$work/photo.jpg" "$work/im-jpg.png")
im_jpg_size=$(size "$work/im-jpg.png")
read -r jpg_s jpg_kb < <(measure "$work/hidden-jpg.png" "$cli" hide \
    --password-file "$work/password" "$work/photo.jpg" "$work/payload.bin" "$work/hidden-jpg.png")
jpg_size=$(size "$work/hidden-jpg.png")
read -r im_bmp_s im_bmp_kb < <(measure "$work/im.bmp" "$im" "$work/photo.png" "$work/im.bmp")
read -r restore_s restore_kb < <(measure "$work/restored.bin" "$cli" restore \
    --password-file "$work/password" -o "$work/restored.bin" "$work/hidden.png")
cmp -s "$work/payload.bin" "$work/restored.bin" || { echo "formats.sh: restored file differs" >&2; exit 1; }

printf 'photo %dx%d (PNG %d bytes, JPEG %d bytes); hidden file %d bytes; %d runs each, medians\n' \
    "$width" "$height" "$(size "$work/photo.png")" "$(size "$work/photo.jpg")" "$file_bytes" "$runs"
printf '%-34s %8s s  peak %7d KB  output %d bytes\n' "convert photo.png out.png" "$im_png_s" "$im_png_kb" "$im_png_size"
printf '%-34s %8s s  peak %7d KB  output %d bytes\n' "pixelhort-cli hide photo.png x.png" "$png_s" "$png_kb" "$png_size"
printf '%-34s %8s s  peak %7d KB  output %d bytes\n' "convert photo.jpg out.png" "$im_jpg_s" "$im_jpg_kb" "$im_jpg_size"
printf '%-34s %8s s  peak %7d KB  output %d bytes\n' "pixelhort-cli hide photo.jpg x.png" "$jpg_s" "$jpg_kb" "$jpg_size"
printf '%-34s %8s s  peak %7d KB\n' "convert photo.png out.bmp" "$im_bmp_s" "$im_bmp_kb"
printf '%-34s %8s s  peak %7d KB\n' "pixelhort-cli restore x.png" "$restore_s" "$restore_kb"
echo
printf 'PNG in, PNG out:  time %s x convert (target <= 0.50), size %s x (target <= 1.10)\n' \
    "$(ratio "$png_s" "$im_png_s")" "$(ratio "$png_size" "$im_png_size")"
printf 'JPEG in, PNG out: time %s x convert (target <= 0.50), size %s x (target <= 1.10)\n' \
    "$(ratio "$jpg_s" "$im_jpg_s")" "$(ratio "$jpg_size" "$im_jpg_size")"
printf 'restore from PNG: time %s x convert to BMP (target <= 1.00)\n' "$(ratio "$restore_s" "$im_bmp_s")"
printf 'peak memory: hide PNG %d KB, hide JPEG %d KB, restore %d KB (budget %d KB)\n' \
    "$png_kb" "$jpg_kb" "$restore_kb" "$budget_kb"
