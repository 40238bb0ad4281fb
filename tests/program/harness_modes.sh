#!/usr/bin/env bash
# Runs the co-simulation and boot-gate modes of the translated and the
# empty-translation game program headless, as a new user would: a matching
# co-simulation gives the same chain hash in both builds and in a second
# run, an injected fault is reported with its place, a boot image with the
# colour model's post-boot registers passes the boot gate, and each bad boot
# image or path is refused with its own line and exit code 1.
set -euo pipefail
translated=$1 empty=$2 image=$3 boot=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/roms"
cp "$image" "$work/roms/"

status=0
run() {
    status=0
    KESTREL_STATE_DIR="$work/" KESTREL_HEADLESS=1 SDL_AUDIODRIVER=dummy \
        timeout 120 "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
}
fail() {
    echo "$*"
    cat "$work/err.txt"
    exit 1
}
expect_status() {
    [ "$status" -eq "$1" ] || fail "$2: exit $status, expected $1"
}
expect_line() {
    grep -Fxq -- "$1" "$work/err.txt" || fail "missing line: $1"
}

chains=()
for program in "$translated" "$empty" "$translated"; do
    run "$program" --cosim --cosim-frames 30
    expect_status 0 "cosim $(basename "$program")"
    line=$(grep '^\[COSIM\] result ' "$work/err.txt") || fail "no result line"
    [[ $line =~ ^\[COSIM\]\ result\ matched=1\ checkpoints=[0-9]+\ frames=30\ chain=([0-9A-F]{16})$ ]] ||
        fail "unexpected result line: $line"
    chains+=("${BASH_REMATCH[1]}")
done
[ "${chains[0]}" = "${chains[1]}" ] || fail "chains differ between the builds: ${chains[*]}"
[ "${chains[0]}" = "${chains[2]}" ] || fail "chains differ between two runs: ${chains[*]}"

# The pair and stride options as the start line shows them (the stride's low
# 32 bits; 0 means 456).
while IFS='|' read -r options start; do
    # shellcheck disable=SC2086
    run "$translated" --cosim --cosim-checkpoints 5 $options
    expect_status 0 "cosim $options"
    expect_line "$start"
done <<'CASES'
--cosim-pair aa|[COSIM] start pair=(generated vs generated) stride=456 audit=0 inject=0@0
--cosim-pair bb|[COSIM] start pair=(interpreter vs interpreter) stride=456 audit=0 inject=0@0
--cosim-pair ab|[COSIM] start pair=(generated vs interpreter) stride=456 audit=0 inject=0@0
--cosim-stride 4294967296|[COSIM] start pair=(generated vs interpreter) stride=456 audit=0 inject=0@0
--cosim-stride 4294967300|[COSIM] start pair=(generated vs interpreter) stride=4 audit=0 inject=0@0
CASES

run "$translated" --cosim --cosim-inject wram --cosim-inject-at 10
expect_status 1 "cosim with an injected fault"
grep -q '^\[COSIM\] result matched=0 checkpoints=10 frames=0 chain=[0-9A-F]\{16\} msg=WRAM mismatch at offset 0x123: ' \
    "$work/err.txt" || fail "the injected fault was not reported at WRAM 0x123"

for program in "$translated" "$empty"; do
    run "$program" --boot-gate --boot-rom "$boot/cgb_match.bin"
    expect_status 0 "boot gate $(basename "$program")"
    expect_line "[BOOTGATE] 0 CPU-handoff diff(s). HLE post-boot CPU state MATCHES the real BIOS handoff."
done

run "$translated" --boot-gate
expect_status 1 "boot gate without --boot-rom"
expect_line "[BOOTGATE] --boot-gate requires --boot-rom PATH"
for path in "$work/missing.bin" "$work/roms"; do
    run "$translated" --boot-gate --boot-rom "$path"
    expect_status 1 "boot gate on $path"
    expect_line "[BOOTGATE] cannot open boot ROM: $path"
done
for size in 0 255 257 2303 2305 4096; do
    head -c "$size" /dev/zero >"$work/boot_$size.bin"
    run "$translated" --boot-gate --boot-rom "$work/boot_$size.bin"
    expect_status 1 "boot gate on a $size-byte image"
    expect_line "[BOOTGATE] bad boot ROM size $size (need 256 or 2304)"
    ! grep -q 'handed off\|did NOT hand off' "$work/err.txt" || fail "a $size-byte image was run"
done
echo "harness modes: chain ${chains[0]}"
