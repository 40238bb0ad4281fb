#!/usr/bin/env bash
# The real mod loader as a new player meets it: copied alone into an empty
# package folder and started under a virtual X display. It finds no image,
# the file dialog comes up at once (a stand-in chooser that the player
# cancels), and a termination signal then ends it with exit code 0, its
# category folders made and loader.ini written.
#
#   new_user.sh LOADER CATEGORY...
set -euo pipefail
loader=$1
shift
work=$(mktemp -d)
trap 'kill -KILL "$(cat "$work/pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/pkg" "$work/bin"
cp "$loader" "$work/pkg/"
program="$work/pkg/$(basename "$loader")"
printf '#!/bin/sh\necho asked >>"%s/asked"\nexit 1\n' "$work" >"$work/bin/zenity"
chmod +x "$work/bin/zenity"

cd "$work/pkg"
env -u CI -u KESTREL_HEADLESS -u KESTREL_NO_LAUNCHER -u KESTREL_BENCHMARK PATH="$work/bin:$PATH" \
    SDL_VIDEODRIVER=x11 xvfb-run -a -s "-screen 0 1024x768x24" \
    sh -c 'echo $$ >"$0/pid"; exec "$1"' "$work" "$program" >"$work/out.txt" 2>"$work/err.txt" &
runner=$!
# Ready once the dialog was asked for (after the first frame).
for _ in $(seq 1 300); do
    [ -f "$work/asked" ] && break
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
done
[ -f "$work/asked" ] || { echo "the loader never asked for an image"; cat "$work/err.txt"; exit 1; }
kill -TERM "$(cat "$work/pid")"
status=0
wait "$runner" || status=$?
[ "$status" -eq 0 ] || { echo "exit code $status"; cat "$work/err.txt"; exit 1; }
[ "$(grep -c . "$work/asked")" -eq 1 ] || { echo "the dialog was asked for more than once"; exit 1; }
for c in "$@"; do
    [ -d "mods/$c" ] || { echo "no mods/$c"; exit 1; }
done
expected=$'[Loader]\nRom=\nMods='
[ "$(cat loader.ini)" = "$expected" ] || { echo "loader.ini:"; cat loader.ini; exit 1; }
echo "ended by SIGTERM with exit code 0; loader.ini written"
