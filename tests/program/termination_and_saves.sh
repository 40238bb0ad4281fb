#!/usr/bin/env bash
# The first SIGTERM or SIGINT ends a windowed run (offscreen SDL) with exit
# code 0 and battery RAM written, as closing the window does; and programs
# built for two images keep their saves apart in one state folder.
set -euo pipefail
demo=$1 demo_image=$2 twin=$3 twin_image=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/roms"
cp "$demo_image" "$twin_image" "$work/roms/"

# Starts the program windowed, waits for its boot line, sends one signal and
# expects the run to end by itself with code 0.
signal_run() {
    local program=$1 sig=$2 log="$work/run_$2.txt"
    KESTREL_STATE_DIR="$work/" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
        "$program" >"$log" 2>&1 &
    local pid=$!
    for _ in $(seq 200); do
        grep -q '^\[BOOT\]' "$log" && break
        sleep 0.1
    done
    grep -q '^\[BOOT\]' "$log" || { echo "no boot line"; cat "$log"; kill -KILL $pid; exit 1; }
    sleep 0.5
    kill -s "$sig" $pid
    local rc=0
    for _ in $(seq 100); do
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 $pid 2>/dev/null; then
        echo "still running 10 s after one SIG$sig"
        kill -KILL $pid
        exit 1
    fi
    wait $pid || rc=$?
    [ "$rc" = 0 ] || { echo "SIG$sig run exited with $rc"; cat "$log"; exit 1; }
    grep -q "Saved battery RAM" "$log" || { echo "SIG$sig run wrote no battery RAM"; cat "$log"; exit 1; }
}

counter() { od -An -tu1 -N1 "$1" | tr -d ' '; }

signal_run "$demo" TERM
demo_sav=$(ls "$work"/*.sav)
[ "$(counter "$demo_sav")" = 1 ] || { echo "demo counter $(counter "$demo_sav"), expected 1"; exit 1; }

# The other image's program in the same folder writes a save of its own.
KESTREL_STATE_DIR="$work/" KESTREL_HEADLESS=1 SDL_AUDIODRIVER=dummy timeout 60 "$twin" --limit-frames 5 \
    >"$work/twin.txt" 2>&1 || { echo "twin run failed"; cat "$work/twin.txt"; exit 1; }
[ "$(ls "$work"/*.sav | wc -l)" = 2 ] || { echo "expected two saves:"; ls "$work"; exit 1; }
twin_sav=$(ls "$work"/*.sav | grep -v -x -F "$demo_sav")
[ "$(counter "$twin_sav")" = 1 ] || { echo "twin counter $(counter "$twin_sav"), expected 1"; exit 1; }

signal_run "$demo" INT
[ "$(counter "$demo_sav")" = 2 ] || { echo "demo counter $(counter "$demo_sav"), expected 2"; exit 1; }
[ "$(counter "$twin_sav")" = 1 ] || { echo "the demo run touched the twin's save"; exit 1; }
echo "saves apart: $(basename "$demo_sav") $(basename "$twin_sav")"
