#!/bin/bash
# Installs the Debian package into a fresh Debian 12 root and checks that it works there:
# no missing libraries, pixelhort-cli hides and restores a file, the window starts.
#
#   sudo tools/check-package.sh [PACKAGE.deb] [ROOT]
#
# PACKAGE.deb defaults to the one `make package` left in build/. ROOT (default
# /var/tmp/pixelhort-check-root) is made anew from a minimal debootstrap of bookworm that is
# kept in ROOT.base for the next run. Needs root, debootstrap and the network (Debian's mirror
# as apt's sources name it, or MIRROR=...). Not part of `make test`.
set -euo pipefail

deb=${1:-}
root=${2:-/var/tmp/pixelhort-check-root}
if [ -z "$deb" ]; then
    shopt -s nullglob
    found=(build/pixelhort_*.deb)
    shopt -u nullglob
    if [ ${#found[@]} -ne 1 ]; then
        echo "check-package: give the package, or leave exactly one in build/ (make package)" >&2
        exit 2
    fi
    deb=${found[0]}
fi
[ -f "$deb" ] || { echo "check-package: no such package: $deb" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "check-package: needs root (chroot, debootstrap)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "check-package: needs debootstrap" >&2; exit 2; }

# Debian's mirror as apt is set up to use it (one-line or deb822 sources).
if [ -z "${MIRROR:-}" ]; then
    MIRROR=$(grep -hsE '^[[:space:]]*(deb|URIs:)[[:space:]]' /etc/apt/sources.list \
                 /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources |
             grep -oE 'https?://[^[:space:]]+/debian/?' | head -n 1 || true)
    MIRROR=${MIRROR:-http://deb.debian.org/debian}
fi

step() { printf '\n== %s\n' "$*"; }
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
                LANG=C.UTF-8 "$@"; }

cleanup() {
    if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
}
trap cleanup EXIT

if [ ! -x "$root.base/usr/bin/apt-get" ]; then
    step "debootstrap bookworm from $MIRROR into $root.base"
    rm -rf "$root.base"
    debootstrap --variant=minbase bookworm "$root.base" "$MIRROR"
fi
step "fresh root $root"
cleanup  # a /proc left mounted by an interrupted run
rm -rf --one-file-system "$root"
cp -a "$root.base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"

step "apt-get install ./$(basename "$deb") (without recommended packages)"
cp "$deb" "$root/tmp/"
in_root apt-get update -q
in_root sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends ./$(basename "$deb")"

step "libraries"
qt_plugins=$(in_root sh -c 'ls -d /usr/lib/*/qt6/plugins/platforms')
missing=0
for binary in /usr/bin/pixelhort /usr/bin/pixelhort-cli "$qt_plugins"/libqxcb.so \
              "$qt_plugins"/libqoffscreen.so; do
    if in_root ldd "$binary" | grep 'not found'; then
        echo "missing libraries for $binary"
        missing=1
    fi
done
[ $missing -eq 0 ] || exit 1
echo "every library of both programs and of the xcb and offscreen plugins is there"

step "pixelhort-cli --version"
in_root pixelhort-cli --version

step "hide and restore with pixelhort-cli"
# A 96 x 96 carrier with 24 bits per pixel and a colour gradient.
work=$root/tmp/roundtrip
mkdir -p "$work"
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; \
         printf "\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
{
    printf 'BM'; le32 $((54 + 96 * 96 * 3)); le32 0; le32 54
    le32 40; le32 96; le32 96; printf '\x01\x00\x18\x00'; le32 0; le32 $((96 * 96 * 3))
    le32 2835; le32 2835; le32 0; le32 0
    for ((y = 0; y < 96; y++)); do
        for ((x = 0; x < 96; x++)); do
            printf "\\x$(printf %02x $((x * 2)))\\x$(printf %02x $((y * 2)))\\x80"
        done
    done
} > "$work/carrier.bmp"
printf 'Geheimnis-42\n' > "$work/password"
cp "$root/usr/share/doc/pixelhort/copyright" "$work/letter.txt"
in_root sh -c 'cd /tmp/roundtrip &&
    pixelhort-cli capacity carrier.bmp letter.txt &&
    pixelhort-cli hide --password-file password carrier.bmp letter.txt card.bmp &&
    pixelhort-cli restore --password-file password -o back.txt card.bmp'
cmp "$work/letter.txt" "$work/back.txt"
echo "restored file equals the hidden one ($(stat -c %s "$work/back.txt") bytes)"

step "pixelhort starts (offscreen, 5 seconds)"
status=0
in_root timeout 5 env QT_QPA_PLATFORM=offscreen pixelhort || status=$?
if [ $status -ne 124 ]; then
    echo "pixelhort ended early with status $status"
    exit 1
fi
echo "pixelhort was still running after 5 seconds"

step "package check passed"
