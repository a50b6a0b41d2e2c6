#!/bin/bash
# Stealth in a 48-megapixel photo with 1 MB hidden: the photo is Debian's mate-backgrounds
# garden scaled to 8000 x 6000 and written as PNG (never committed). Times the command line's
# hide --stealth and restore (wall-clock and processor seconds, peak memory), the key
# derivations apart: hide runs two (the seal's and the picture's one derivation), restore two
# (the picture's one derivation, which also gives the sealed-file mask, and the seal's), each
# timed here on its own. Prints the peak memory beyond the picture's pixels.
# Usage: bench/stealth.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
photo=/usr/share/backgrounds/mate/nature/Garden.jpg
[ -f "$photo" ] || { echo "needs mate-backgrounds ($photo)" >&2; exit 1; }
/usr/bin/convert "$photo" -resize '8000x6000!' -depth 8 -type TrueColor "$work/photo.png"
head -c 1000000 /dev/urandom > "$work/data.bin"
printf 'bench' > "$work/pw"
cli="$build/cli/pixelhort-cli"
picture_kb=$((8000 * 6000 * 3 / 1024))

# "wall cpu peak_kb" of one run.
timed() {
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" > /dev/null 2> "$work/err" ||
        { cat "$work/err" >&2; exit 1; }
    awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$work/time"
}
report() {
    local what=$1 wall=$2 cpu=$3 kb=$4 keys=$5
    awk -v w="$what" -v wall="$wall" -v cpu="$cpu" -v kb="$kb" -v pic="$picture_kb" -v k="$keys" \
        'BEGIN {printf "%-8s %6.2f s wall, %6.2f s cpu; beyond the key derivations %5.2f s wall, %5.2f s cpu; peak %d MiB = picture + %d MiB\n",
                w, wall, cpu, wall - k, cpu - k, kb / 1024, (kb - pic) / 1024}'
}

# One Argon2id of 128 MiB and three passes, as every stealth key and seal takes.
keys=$("$build/bench/pixelhort_bench" --benchmark_filter=BM_StealthKeyDerivation \
    --benchmark_format=csv 2> /dev/null | awk -F, '/BM_StealthKeyDerivation/ {print $4 / 1e3}')
echo "one key derivation: ${keys} s cpu"
read -r wall cpu kb < <(timed "$cli" hide --stealth --password-file "$work/pw" \
    "$work/photo.png" "$work/data.bin" "$work/out.png")
report hide "$wall" "$cpu" "$kb" "$(awk -v k="$keys" 'BEGIN {print 2 * k}')"
read -r wall cpu kb < <(timed "$cli" restore --password-file "$work/pw" -o "$work/back.bin" \
    "$work/out.png")
report restore "$wall" "$cpu" "$kb" "$(awk -v k="$keys" 'BEGIN {print 2 * k}')"
cmp -s "$work/back.bin" "$work/data.bin" && echo "restored the same bytes" ||
    { echo "restored DIFFERENT bytes" >&2; exit 1; }
