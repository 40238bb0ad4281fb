#!/usr/bin/env bash
# Runs the translated and the empty-translation game program headless in
# benchmark mode with cycle-anchored dumps and a scripted input, and checks
# that both exit 0 once the last dump is written, print the same hash lines
# and write the same PPM files. The benchmark exit ends the process at once,
# but battery RAM is still written: the demo counts its start and the one A
# press of the script.
set -euo pipefail
translated=$1 empty=$2 image=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
    local name=$1 program=$2
    local dir="$work/$name"
    mkdir -p "$dir/roms"
    cp "$image" "$dir/roms/"
    # No frame limit: only the benchmark exit can end this run.
    KESTREL_STATE_DIR="$dir/" KESTREL_HEADLESS=1 SDL_AUDIODRIVER=dummy \
        timeout 60 "$program" --benchmark --dump-cycle-frames 10,45,90 \
        --screenshot-prefix "$dir/frame" --input "F20:A:3,C2000000:RD:600000" \
        >"$dir/out.txt" 2>"$dir/err.txt" || { echo "$name exited with $?"; cat "$dir/err.txt"; exit 1; }
    grep '^\[AUTO\] Frame' "$dir/out.txt" >"$dir/hashes.txt"
}

run translated "$translated"
run empty "$empty"

for n in 00010 00045 00090; do
    for kind in translated empty; do
        [ -s "$work/$kind/frame_$n.ppm" ] || { echo "missing $kind frame_$n.ppm"; exit 1; }
    done
    cmp "$work/translated/frame_$n.ppm" "$work/empty/frame_$n.ppm" || { echo "frame $n differs"; exit 1; }
done
[ "$(wc -l <"$work/translated/hashes.txt")" -eq 3 ] || { echo "expected three hash lines"; cat "$work/translated/out.txt"; exit 1; }
diff "$work/translated/hashes.txt" "$work/empty/hashes.txt"
# The two late dumps differ from each other: the picture moves.
! cmp -s "$work/translated/frame_00045.ppm" "$work/translated/frame_00090.ppm"
for kind in translated empty; do
    sav=$(ls "$work/$kind"/*.sav 2>/dev/null | head -n 1)
    [ -s "$sav" ] || { echo "$kind wrote no battery RAM"; exit 1; }
    count=$(od -An -tu1 -N1 "$sav" | tr -d ' ')
    [ "$count" = 2 ] || { echo "$kind battery counter is $count, expected 2"; exit 1; }
done
echo "benchmark dumps match: $(tr '\n' ' ' <"$work/translated/hashes.txt")"
