#!/usr/bin/env bash
# Frames per second of the game program, translated against the empty
# translation (every instruction interpreted), side by side in one run.
#
#   bench/run_benchmark.sh [frames] [runs]
#
# For each ROM of the set it builds the game program twice (build-bench/
# translated and build-bench/empty, reconfigured per ROM so only the
# translation is rebuilt), runs each headless in benchmark mode to a
# cycle-anchored dump at <frames> with the same scripted input every time,
# <runs> times (the two builds taking turns), and prints the median frames
# per second of both and their ratio. The ROMs come from KESTREL_TESTROMS
# (default ../shared/testroms), plus the demo cartridge and
# bench/carts/cpu_work.s, which computes from ROM without halting. Both
# builds must end on the same picture: the script compares their last frames
# and fails if they differ.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
frames=${1:-3000}
runs=${2:-5}
roms_dir=${KESTREL_TESTROMS:-$(cd "$root/.." && pwd)/shared/testroms}
jobs=${JOBS:-$(nproc)}

# Presses Start and A now and then so games leave their title screens (the
# same input seeds the profile-guided translation and bench/coverage.sh).
input=$(head -n 1 "$root/bench/benchmark_input.txt")

roms=(
  "$roms_dir/blargg/cpu_instrs/cpu_instrs.gb"
  "$roms_dir/homebrew/libbet/libbet.gb"
  "$roms_dir/homebrew/porklike-gb/porklike.gb"
  "$roms_dir/homebrew/crossconnect/CrossConnect.gbc"
  "$roms_dir/homebrew/catmario-gb/catmario-gb.gbc"
  demo
  cpu_work
)

configure() {  # dir, image, empty
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF \
        -DKESTREL_GAME_IMAGE="$2" -DKESTREL_EMPTY_TRANSLATION="$3" >/dev/null
  cmake --build "$1" -j "$jobs" --target Quorvell >/dev/null
}

run_once() {  # program, image, frame copy -> prints microseconds
  local work
  work=$(mktemp -d)
  local start end
  start=$(date +%s%N)
  KESTREL_STATE_DIR="$work/" KESTREL_ROM_PATH="$2" KESTREL_HEADLESS=1 SDL_AUDIODRIVER=dummy \
    "$1" --benchmark --dump-cycle-frames "$frames" --screenshot-prefix "$work/f" --input "$input" \
    >/dev/null 2>&1
  end=$(date +%s%N)
  local last
  last=$(ls "$work"/f*.ppm 2>/dev/null | sort | tail -n 1)
  if [ -n "$last" ]; then cp "$last" "$3"; else rm -f "$3"; fi
  rm -rf "$work"
  echo "$(( (end - start) / 1000 ))"
}

fps_of() {  # microseconds... -> frames per second of their median
  local mid
  mid=$(printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p")
  awk -v f="$frames" -v us="$mid" 'BEGIN { printf "%.0f", f / (us / 1e6) }'
}

# The benchmark cartridge is assembled once, outside the per-ROM trees.
cmake -S "$root" -B "$root/build-bench/carts" -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-bench/carts" --target cart_cpu_work >/dev/null
cp "$root/build-bench/carts/carts/cpu_work.gb" "$root/build-bench/cpu_work.gb"

status=0
printf '%-28s %12s %12s %8s\n' "ROM" "translated" "interpreted" "ratio"
for rom in "${roms[@]}"; do
  if [ "$rom" = demo ]; then
    image=""
    name="demo cartridge"
  elif [ "$rom" = cpu_work ]; then
    image="$root/build-bench/cpu_work.gb"
    name="cpu_work (ours)"
  else
    [ -f "$rom" ] || { echo "missing $rom" >&2; continue; }
    image=$rom
    name=$(basename "$rom")
  fi
  configure "$root/build-bench/translated" "$image" OFF
  configure "$root/build-bench/empty" "$image" ON
  [ -n "$image" ] || image="$root/build-bench/translated/roms/demo.gb"
  frame_t="$root/build-bench/last-translated.ppm"
  frame_e="$root/build-bench/last-empty.ppm"
  # The two builds take turns, so a change in the machine's speed during
  # the runs weighs on both alike.
  times_t=() times_e=()
  for _ in $(seq "$runs"); do
    times_t+=("$(run_once "$root/build-bench/translated/Quorvell" "$image" "$frame_t")")
    times_e+=("$(run_once "$root/build-bench/empty/Quorvell" "$image" "$frame_e")")
  done
  fps_t=$(fps_of "${times_t[@]}")
  fps_e=$(fps_of "${times_e[@]}")
  ratio=$(awk -v a="$fps_t" -v b="$fps_e" 'BEGIN { printf "%.2f", a / b }')
  printf '%-28s %12s %12s %8s\n' "$name" "$fps_t" "$fps_e" "${ratio}x"
  if [ ! -f "$frame_t" ] || ! cmp -s "$frame_t" "$frame_e"; then
    echo "  $name: the two builds did not end on the same frame" >&2
    status=1
  fi
done
exit "$status"
