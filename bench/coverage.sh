#!/usr/bin/env bash
# Share of executed ROM instructions that run as generated code, per game of
# the test ROM folder (the game_* rows of tests/guest/roms/roms.tsv), for the
# first build (translated without seeds) and the seeded build, over <frames>
# frames (default 3000) with the benchmark's scripted input.
#
#   bench/coverage.sh [frames]
#
# Builds test_guest_roms twice (build-bench/coverage-first with
# KESTREL_TESTROM_SEEDS=OFF, build-bench/coverage-seeded), runs the game rows
# of each with KESTREL_ROM_FRAMES and KESTREL_ROM_INPUT (each run is also
# compared with the interpreter frame for frame, the high-RAM OAM-DMA routine
# left to the interpreter: over thousands of frames with input some games
# meet the timing difference of its compiled form that tests/guest/roms/
# roms.tsv describes; it is no ROM code) and prints one table; the
# manifests of the first build (translated/rom_<name>/manifest.tsv) list the
# sites whose targets stayed unknown, with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
frames=${1:-3000}
roms=${KESTREL_TESTROMS:-$(cd "$root/.." && pwd)/shared/testroms}
jobs=${JOBS:-6}
input=$(head -n 1 "$root/bench/benchmark_input.txt")

shares() {  # build dir -> "name share" lines
  KESTREL_TESTROMS="$roms" KESTREL_ROM_FRAMES="$frames" KESTREL_ROM_INPUT="$input" KESTREL_ROM_COMPARE=rom \
    "$1/tests/guest/test_guest_roms" --gtest_filter='Roms/TranslatedRom.*/game_*' 2>/dev/null |
    sed -n 's/^\[translated\] \([^ ]*\) .*generated_share=\([0-9.]*\)%.*/\1 \2/p'
}

for kind in first seeded; do
  seeds=ON
  [ "$kind" = first ] && seeds=OFF
  dir="$root/build-bench/coverage-$kind"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTROMS="$roms" \
        -DKESTREL_CONFORMANCE_TRANSLATED=OFF -DKESTREL_TESTROM_SEEDS=$seeds >/dev/null
  cmake --build "$dir" -j "$jobs" --target test_guest_roms >/dev/null
done
shares "$root/build-bench/coverage-first" | sort > "$root/build-bench/coverage-first.txt"
shares "$root/build-bench/coverage-seeded" | sort > "$root/build-bench/coverage-seeded.txt"
printf '%-22s %12s %12s\n' game "first build" seeded
join "$root/build-bench/coverage-first.txt" "$root/build-bench/coverage-seeded.txt" |
  while read -r name first seeded; do printf '%-22s %11s%% %11s%%\n' "${name#game_}" "$first" "$seeded"; done
