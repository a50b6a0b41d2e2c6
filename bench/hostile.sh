#!/usr/bin/env bash
# Small files that describe huge pictures or cost much work, against every command of
# pixelhort-cli: makes each file (bench/hostile_pictures.py) and prints, per file and command,
# the peak memory and the CPU time (user + system, /usr/bin/time), the exit status and the
# start of the program's last message. The target: no input of under 1 MB makes any command
# use more than 256 MiB (the key derivation's 128 MiB included) or 5 s of CPU. Standard input
# gets each file too, each followed by 400 MB that info and capacity must leave unread, and
# 2 GiB of zeros, which must be refused after its first bytes.
# With a second program (BEFORE=path/to/an/older/pixelhort-cli) both are measured side by side;
# ONLY=regex measures only the files whose names match.
# Every command runs under a 60 s time limit and an 8 GiB address-space limit.
# Usage: [BEFORE=cli] [ONLY=regex] bench/hostile.sh [BUILD_DIR]
set -euo pipefail

build=${1:-build}
cli=$build/cli/pixelhort-cli
[ -x "$cli" ] || { echo "hostile.sh: $cli not found; build first (make build)" >&2; exit 1; }
cli=$(realpath "$cli")
[ -z "${BEFORE:-}" ] || BEFORE=$(realpath "$BEFORE")
here=$(dirname "${BASH_SOURCE[0]}")
work=$(mktemp -d "${TMPDIR:-/tmp}/pixelhort-hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$here/hostile_pictures.py" "$work/files"
printf 'hostile-password\n' > "$work/password"
printf 'a small secret\n' > "$work/secret.txt"
limit_mb=256 limit_cpu=5

# One run: "peak_mib cpu_s status", the last message in $work/said. Reads standard input from
# $stdin: a file, "zeros", or "+FILE" (the file, then 400 MB of zeros, through a pipe).
measure() {
    local program=$1 stdin=$2 status
    shift 2
    rm -f "$work"/out.png "$work"/out.jpg "$work"/restored.bin
    (
        cd "$work"
        ulimit -v $((8 << 20))
        set +o pipefail  # the program's status, not that of the writer it left unread
        if [ "$stdin" = zeros ]; then
            head -c $((2 << 30)) /dev/zero |
                /usr/bin/time -f '%M %U %S' -o "$work/time" timeout 60 "$program" "$@"
        elif [[ $stdin == +* ]]; then
            { cat "${stdin#+}"; head -c 400000000 /dev/zero; } 2> /dev/null |
                /usr/bin/time -f '%M %U %S' -o "$work/time" timeout 60 "$program" "$@"
        else
            /usr/bin/time -f '%M %U %S' -o "$work/time" timeout 60 "$program" "$@" < "$stdin"
        fi
    ) > "$work/out" 2> "$work/err" && status=0 || status=$?
    { grep -v '^$' "$work/err" || grep -v '^$' "$work/out" || true; } | tail -n 1 |
        sed 's/^pixelhort-cli: //; s|'"$work"'/files/||g' | cut -c 1-58 > "$work/said"
    awk -v s="$status" '/^[0-9]/ {printf "%.0f %.2f %s\n", $1 / 1024, $2 + $3, s}' "$work/time"
}

# The commands, with FILE for the picture's path and OUT for the stealth way's output (a JPEG
# for a JPEG carrier); <FILE reads it from standard input, <+FILE with 400 MB after it.
commands=(
    "info FILE"
    "capacity FILE"
    "capacity --stealth FILE"
    "hide --password-file password FILE secret.txt out.png"
    "hide --stealth --password-file password FILE secret.txt OUT"
    "restore --password-file password -o restored.bin FILE"
    "info - <FILE"
    "capacity - <FILE"
    "info - <+FILE"
    "capacity - <+FILE"
    "hide --password-file password - secret.txt out.png <FILE"
)

header="%-38s %9s  %-62s %18s  %s"
row="%-38s %9s  %-62s %6s MiB %5s s %-4s %s"
printf "$header\n" file bytes command "peak, CPU, status" "last message"
worst_mb=0 worst_cpu=0
report() {  # label size command program stdin args...
    local label=$1 size=$2 shown=$3 program=$4 stdin=$5 mb cpu status
    shift 5
    read -r mb cpu status < <(measure "$program" "$stdin" "$@")
    local flag=""
    if [ "$mb" -gt "$limit_mb" ] || awk -v c="$cpu" -v l="$limit_cpu" 'BEGIN {exit !(c > l)}'; then
        flag="OVER "
    fi
    printf "$row\n" "$label" "$size" "$shown" "$mb" "$cpu" "$status" "$flag$(cat "$work/said")"
    if [ "$program" = "$cli" ]; then
        [ "$mb" -gt "$worst_mb" ] && worst_mb=$mb
        worst_cpu=$(awk -v a="$worst_cpu" -v b="$cpu" 'BEGIN {print (b > a ? b : a)}')
    fi
}

programs=("$cli")
[ -n "${BEFORE:-}" ] && programs=("$BEFORE" "$cli")
for file in "$work"/files/*; do
    name=$(basename "$file")
    [[ -z ${ONLY:-} || $name =~ $ONLY ]] || continue
    size=$(stat -c %s "$file")
    out=out.png
    [[ $name == *.jpg ]] && out=out.jpg
    for command in "${commands[@]}"; do
        command=${command//OUT/$out}
        read -ra words <<< "${command//FILE/$file}"
        stdin=/dev/null
        if [[ ${words[-1]} == "<"* ]]; then
            stdin=${words[-1]#<}
            unset 'words[-1]'
        fi
        for program in "${programs[@]}"; do
            label=$name
            [ "${#programs[@]}" -gt 1 ] && label="$name ($([ "$program" = "$cli" ] && echo after || echo before))"
            report "$label" "$size" "${command//FILE/$name}" "$program" "$stdin" "${words[@]}"
        done
    done
done
for program in "${programs[@]}"; do
    label="2 GiB of zeros"
    [ "${#programs[@]}" -gt 1 ] && label="$label ($([ "$program" = "$cli" ] && echo after || echo before))"
    report "$label" $((2 << 30)) "info -" "$program" zeros info -
done
echo "worst of $cli: $worst_mb MiB, $worst_cpu s CPU (target: at most $limit_mb MiB and $limit_cpu s)"
