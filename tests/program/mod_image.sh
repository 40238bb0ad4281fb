#!/usr/bin/env bash
# The game program started in mod mode on another image than the one it was
# translated from.
#
#   mod_image.sh patched TRANSLATED EMPTY IMAGE
#     IMAGE is the serial-sums cartridge, TRANSLATED and EMPTY the program
#     built for it with its translation and with the empty one. On a copy
#     whose bank-1 ADD A,3 is patched to SUB A,3, the translated program must
#     give the interpreter-only program's frames (100 of them, hash by hash)
#     and serial bytes, and say how many regions the copy changed; the
#     unpatched image still runs fully translated (strict static mode, which
#     ends the program at any fallback, lets it finish).
#
#   mod_image.sh other-game DEMO
#     DEMO is the demo cartridge's translated program; on blargg's cpu_instrs
#     01-special (from KESTREL_TESTROMS) it must print "Passed" over the
#     serial port. Without the ROM folder the test skips (exit 77), under CI
#     it fails.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME PROGRAM IMAGE [ENV...] [-- OPTIONS...]: a headless mod-mode run
# with its serial bytes in $work/NAME/serial.bin.
run() {
    local name=$1 program=$2 image=$3
    shift 3
    local envs=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    local dir="$work/$name"
    mkdir -p "$dir"
    : >"$dir/serial.bin"
    env KESTREL_STATE_DIR="$dir/" KESTREL_HEADLESS=1 SDL_AUDIODRIVER=dummy QUORVELL_MOD_MODE=1 \
        KESTREL_ROM_PATH="$image" KSRT_SERIAL_LOG="$dir/serial.bin" "${envs[@]}" \
        timeout 60 "$program" "$@" >"$dir/out.txt" 2>"$dir/err.txt" \
        || { echo "$name exited with $?"; cat "$dir/err.txt"; exit 1; }
}

case "$1" in
patched)
    translated=$2 empty=$3 image=$4
    [ "$(od -An -tx1 -j $((0x4004)) -N1 "$image" | tr -d ' ')" = c6 ] \
        || { echo "no ADD A,n at file offset 0x4004 of $image"; exit 1; }
    cp "$image" "$work/patched.gb"
    printf '\xD6' | dd of="$work/patched.gb" bs=1 seek=$((0x4004)) conv=notrunc status=none
    frames=$(seq -s, 1 100)
    dumps=(--benchmark --dump-cycle-frames "$frames")
    run t_patched "$translated" "$work/patched.gb" -- "${dumps[@]}" --screenshot-prefix "$work/t_patched/f"
    run e_patched "$empty" "$work/patched.gb" -- "${dumps[@]}" --screenshot-prefix "$work/e_patched/f"
    run t_original "$translated" "$image" KESTREL_STRICT_STATIC=1 -- "${dumps[@]}" \
        --screenshot-prefix "$work/t_original/f"
    run e_original "$empty" "$image" -- "${dumps[@]}" --screenshot-prefix "$work/e_original/f"
    for r in t_patched e_patched t_original e_original; do
        grep '^\[AUTO\] Frame' "$work/$r/out.txt" >"$work/$r/hashes.txt"
        [ "$(wc -l <"$work/$r/hashes.txt")" -eq 100 ] || { echo "$r: expected 100 frame hashes"; exit 1; }
        [ "$(stat -c %s "$work/$r/serial.bin")" -ge 90 ] || { echo "$r: too few serial bytes"; exit 1; }
    done
    diff "$work/t_patched/hashes.txt" "$work/e_patched/hashes.txt" || { echo "patched copy: frames differ"; exit 1; }
    cmp "$work/t_patched/serial.bin" "$work/e_patched/serial.bin" || { echo "patched copy: serial differs"; exit 1; }
    diff "$work/t_original/hashes.txt" "$work/e_original/hashes.txt" || { echo "image: frames differ"; exit 1; }
    cmp "$work/t_original/serial.bin" "$work/e_original/serial.bin" || { echo "image: serial differs"; exit 1; }
    # The patch shows: without it the translated program would have run the
    # original's code.
    ! cmp -s "$work/e_patched/serial.bin" "$work/e_original/serial.bin" || { echo "the patch changed nothing"; exit 1; }
    grep -qE '^\[KSRT\] mod image: [1-9][0-9]* of [0-9]+ translated regions changed; they run in the interpreter$' \
        "$work/t_patched/err.txt" || { echo "no count of changed regions"; cat "$work/t_patched/err.txt"; exit 1; }
    ! grep -q 'mod image' "$work/t_original/err.txt" || { echo "the translated image reported as changed"; exit 1; }
    echo "patched copy runs as patched: $(grep 'mod image' "$work/t_patched/err.txt")"
    ;;
other-game)
    demo=$2
    rom="${KESTREL_TESTROMS:-}/blargg/cpu_instrs/individual/01-special.gb"
    if [ -z "${KESTREL_TESTROMS:-}" ] || [ ! -f "$rom" ]; then
        if [ "${CI:-}" = true ]; then echo "missing test ROM $rom under CI"; exit 1; fi
        echo "test ROMs not available: set KESTREL_TESTROMS to the testroms folder"
        exit 77
    fi
    run demo "$demo" "$rom" -- --limit-frames 3600
    grep -q 'Passed' "$work/demo/serial.bin" || { echo "01-special did not pass:"; cat "$work/demo/serial.bin"; exit 1; }
    grep 'mod image' "$work/demo/err.txt"
    ;;
*)
    echo "usage: mod_image.sh patched TRANSLATED EMPTY IMAGE | other-game DEMO"
    exit 2
    ;;
esac
