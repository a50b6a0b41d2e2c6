#!/bin/sh
# Screenshots of the window's two pages under a virtual X server at 96 dpi:
#   tools/screenshot.sh [BUILD_DIR]   ->   BUILD_DIR/screenshots/{hide,restore}-page.png
set -eu

build_dir=${1:-build}
program="$build_dir/app/pixelhort"
out="$build_dir/screenshots"
[ -x "$program" ] || { echo "screenshot.sh: $program not built" >&2; exit 1; }
for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool missing (make deps)" >&2; exit 1; }
done
mkdir -p "$out"

# Everything below runs inside the virtual display.
session() {
    program=$1 out=$2
    "$program" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT
    window=
    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --name '^Pixelhort$' 2>/dev/null | head -n 1) || true
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "screenshot.sh: the window did not appear" >&2; exit 1; }
    sleep 0.5
    import -window root "$out/hide-page.png"
    # Ctrl+Tab turns the page, as a user would; the focus is on the tab strip at start.
    xdotool windowfocus --sync "$window" key ctrl+Tab
    sleep 0.5
    import -window root "$out/restore-page.png"
}

if [ "${PIXELHORT_IN_XVFB:-}" = 1 ]; then
    session "$2" "$3"
else
    PIXELHORT_IN_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$0" "$build_dir" "$program" "$out"
    echo "screenshots in $out"
fi
