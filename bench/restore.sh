#!/bin/bash
# What a restore costs against what it cannot avoid: reading the picture once and one key
# derivation. Pictures from Debian's mate-backgrounds (never committed): a 48-megapixel BMP
# and a 12-megapixel PNG, each with 1 KiB hidden the standard way. Times, in the same run and
# as medians of five, `cp` of the BMP, the PNG's decode (capacity --stealth decodes it and does
# nothing costly besides), one Argon2id of 128 MiB and three passes, and the restores with the
# right and with a wrong password (wall-clock seconds, peak memory); then sealed and stealth
# restores of the same pictures. The target: a restore within 1.3 x (read + one derivation) and
# 128 + 32 MiB at its peak.
# Usage: bench/restore.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
photo=/usr/share/backgrounds/mate/nature/Garden.jpg
[ -f "$photo" ] || { echo "needs mate-backgrounds ($photo)" >&2; exit 1; }
cli="$build/cli/pixelhort-cli"
/usr/bin/convert "$photo" -resize '8000x6000!' -depth 8 -type TrueColor "BMP3:$work/big.bmp"
/usr/bin/convert "$photo" -resize '4000x3000!' -depth 8 -type TrueColor "$work/photo.png"
head -c 1024 /dev/urandom > "$work/k1.bin"
printf 'Kennwort' > "$work/pw"
printf 'Kennwurt' > "$work/wrong"
cd "$work"
"$cli" hide --password-file pw big.bmp k1.bin big_std.bmp
"$cli" hide --password-file pw photo.png k1.bin photo_std.png
"$cli" hide --seal --password-file pw big.bmp k1.bin big_seal.bmp
"$cli" hide --stealth --password-file pw photo.png k1.bin photo_stealth.png

# Median wall-clock seconds of five runs, and the largest peak (KiB), as "seconds kib".
median() {
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f '%e %M' -o time "$@" > /dev/null 2>&1 || true
        tail -n 1 time
    done | sort -n | awk '{w[NR] = $1; if ($2 > m) m = $2} END {print w[3], m}'
}
argon2() {
    /usr/bin/python3 - <<'PY'
import ctypes, time
s = ctypes.CDLL("libsodium.so.23"); s.sodium_init()
out = ctypes.create_string_buffer(32); times = []
for _ in range(5):
    t = time.perf_counter()
    s.crypto_pwhash(out, ctypes.c_ulonglong(32), b"x", ctypes.c_ulonglong(1), b"0123456789abcdef",
                    ctypes.c_ulonglong(3), ctypes.c_size_t(128 << 20), ctypes.c_int(2))
    times.append(time.perf_counter() - t)
print(sorted(times)[2])
PY
}

keys=$(argon2)
read -r cp _ < <(median cp big_std.bmp copy.bmp)
read -r decode _ < <(median "$cli" capacity --stealth photo_std.png)
echo "one Argon2id (128 MiB, 3 passes): $keys s; cp of the 48-megapixel BMP: $cp s;" \
     "decode of the 12-megapixel PNG: $decode s"
row() {  # label, reading seconds, picture, password file
    local label=$1 read=$2 picture=$3 pw=$4
    read -r wall kib < <(median "$cli" restore --password-file "$pw" -o out.bin --force "$picture")
    awk -v l="$label" -v w="$wall" -v k="$kib" -v r="$read" -v a="$keys" \
        'BEGIN {printf "%-34s %5.2f s = %4.2f x (read + one derivation), peak %3d MiB\n",
                l, w, w / (r + a), k / 1024}'
}
row "48 MP BMP, standard, right" "$cp" big_std.bmp pw
row "48 MP BMP, standard, wrong" "$cp" big_std.bmp wrong
row "12 MP PNG, standard, right" "$decode" photo_std.png pw
row "12 MP PNG, standard, wrong" "$decode" photo_std.png wrong
row "48 MP BMP, sealed (two derivations)" "$cp" big_seal.bmp pw
row "12 MP PNG, stealth (two derivations)" "$decode" photo_stealth.png pw
