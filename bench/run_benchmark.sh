#!/usr/bin/env bash
# The game program against itself and against a peer emulator, side by side
# in one run.
#
#   bench/run_benchmark.sh [frames] [runs]          frames per second
#   bench/run_benchmark.sh --callgrind [frames]     host instructions per frame
#
# For each ROM of the set it builds the game program three times
# (build-bench/translated, build-bench/seeded and build-bench/empty,
# reconfigured per ROM so only the translation is rebuilt): translated as
# the README's build makes it; translated again with the addresses the first
# build left to the interpreter (its interp_fallbacks.log after a run of
# <frames> frames) fed back as seeds; and with an empty translation, so every
# instruction is interpreted. Each runs headless in benchmark mode to a
# cycle-anchored dump at <frames> with the same scripted input every time.
# The peer is Gambatte's libretro core driven by ../shared/peers/lr-bench
# (unpacked by ../shared/peers/setup.sh into build-bench/peers, without
# installing it); it gets no input.
#
# Frames per second: <runs> runs of each (default 5), the four taking turns
# run by run so that a change in the machine's speed weighs on all alike;
# the median of each and the ratios. Ours is timed over the whole process
# (start-up included), the peer over its frame loop alone.
#
# --callgrind: one run of each under valgrind's callgrind (default 600
# frames): host instructions per frame of the frame loop alone (ours:
# runtime_run_frames; the peer: lr-bench's loop), and ours' start-up
# (everything before the frame loop) apart. Also the start-up of a 2 MiB
# image (the test ROM folder's 16 Mbit MBC1 image), to the end of its first
# frame.
#
# Our runs have rewind switched off in their settings (REWIND=1 keeps the
# default, a state captured every frame), as the peer has none.
#
# The ROMs come from KESTREL_TESTROMS (default ../shared/testroms), the peer
# from KESTREL_PEERS (default ../shared/peers), plus the
# demo cartridge and bench/carts/cpu_work.s, which computes from ROM without
# halting. All builds of a ROM must end on the same picture: the script
# compares their last frames and exits with 1 when they differ. The last
# frame of each ROM stays in build-bench/final-<ROM>.ppm, to compare with
# the run of another tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=fps
if [ "${1:-}" = --callgrind ]; then
  mode=callgrind
  shift
fi
frames=${1:-$([ "$mode" = callgrind ] && echo 600 || echo 3000)}
runs=${2:-5}
# The shared folder beside the repository (or beside its worktree folder).
shared=$(cd "$root/.." && pwd)/shared
[ -d "$shared" ] || shared=$(cd "$root/../.." && pwd)/shared
roms_dir=${KESTREL_TESTROMS:-$shared/testroms}
peers_src=${KESTREL_PEERS:-$shared/peers}
jobs=${JOBS:-6}
# Rewind (on in a player's default settings) captures a state every frame,
# which the peer does not do; REWIND=1 keeps it on.
rewind=${REWIND:-0}
bench="$root/build-bench"
mkdir -p "$bench"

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
large_image="$roms_dir/mooneye/emulator-only/mbc1/rom_16Mb.gb"

if [ "$mode" = callgrind ] && ! command -v valgrind >/dev/null; then
  echo "--callgrind needs valgrind (scripts/setup-deps.sh installs it)" >&2
  exit 1
fi

configure() {  # dir, image, empty, seeds
  { cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF \
          -DKESTREL_GAME_IMAGE="$2" -DKESTREL_EMPTY_TRANSLATION="$3" -DKESTREL_GAME_SEEDS="$4" &&
    cmake --build "$1" -j "$jobs" --target Quorvell; } >"$bench/build.log" 2>&1 ||
    { cat "$bench/build.log" >&2; exit 1; }
}

# Runs the program in a fresh state folder (and working folder, where the
# interpreter writes interp_fallbacks.log): program, image, frames, frame
# copy, [wrapper...]. Prints microseconds; leaves the log in $work_log.
work_log=""
run_once() {
  local program=$1 image=$2 n=$3 copy=$4
  shift 4
  local work start end last
  work=$(mktemp -d)
  [ "$rewind" = 1 ] || echo "emulation.rewind=0" >"$work/runtime_prefs.ini"
  start=$(date +%s%N)
  (cd "$work" && KESTREL_STATE_DIR="$work/" KESTREL_ROM_PATH="$image" KESTREL_HEADLESS=1 SDL_AUDIODRIVER=dummy \
     "$@" "$program" --benchmark --dump-cycle-frames "$n" --screenshot-prefix "$work/f" --input "$input" \
     >/dev/null 2>&1) || true
  end=$(date +%s%N)
  last=$(ls "$work"/f*.ppm 2>/dev/null | sort | tail -n 1)
  if [ -n "$last" ]; then cp "$last" "$copy"; else rm -f "$copy"; fi
  work_log=""
  if [ -f "$work/interp_fallbacks.log" ]; then
    work_log="$bench/fallbacks.log"
    cp "$work/interp_fallbacks.log" "$work_log"
  fi
  rm -rf "$work"
  echo "$(( (end - start) / 1000 ))"
}

# Frames per second of the peer's frame loop in one run.
peer_fps() {  # image
  "$bench/peers/lr-bench" "$bench/peers/cores/gambatte_libretro.so" "$1" "$frames" 1 2>/dev/null |
    sed -n 's/^run 1: .* s: \([0-9.]*\) fps.*/\1/p'
}

median() {
  printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"
}

fps_of() {  # microseconds... -> frames per second of their median
  awk -v f="$frames" -v us="$(median "$@")" 'BEGIN { printf "%.0f", f / (us / 1e6) }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else printf "-" }'; }

# Host instructions of a callgrind output: total, and the inclusive count
# of the functions matching a pattern.
cg_total() {
  callgrind_annotate "$1" >"$1.txt" 2>/dev/null || true
  sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' "$1.txt" | tr -d ,
}
cg_inclusive() {
  callgrind_annotate --inclusive=yes "$1" >"$1.txt" 2>/dev/null || true
  grep -F -m1 "$2" "$1.txt" | sed 's/^ *\([0-9,]*\) .*/\1/' | tr -d ,
}

# Ours under callgrind: prints "loop-per-frame startup" in thousands.
cg_ours() {  # program, image
  local out="$bench/callgrind.out"
  rm -f "$out"
  run_once "$1" "$2" "$frames" "$bench/cg-frame.ppm" valgrind --tool=callgrind --callgrind-out-file="$out" >/dev/null
  local total loop
  total=$(cg_total "$out")
  loop=$(cg_inclusive "$out" 'runtime_run_frames(')
  awk -v t="$total" -v l="$loop" -v f="$frames" 'BEGIN { printf "%.0f %.0f\n", l / f / 1000, (t - l) / 1000 }'
}

cg_peer() {  # image -> loop per frame in thousands
  local out="$bench/callgrind-peer.out"
  rm -f "$out"
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
    "$bench/peers/lr-bench" "$bench/peers/cores/gambatte_libretro.so" "$1" "$frames" 1 >/dev/null 2>&1 || true
  awk -v t="$(cg_total "$out")" -v f="$frames" 'BEGIN { printf "%.0f", t / f / 1000 }'
}

"$peers_src/setup.sh" "$bench/peers" >/dev/null

# The benchmark cartridge is assembled once, outside the per-ROM trees.
{ cmake -S "$root" -B "$bench/carts" -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF &&
  cmake --build "$bench/carts" --target cart_cpu_work; } >"$bench/build.log" 2>&1 ||
  { cat "$bench/build.log" >&2; exit 1; }
cp "$bench/carts/carts/cpu_work.gb" "$bench/cpu_work.gb"

if [ "$mode" = callgrind ]; then
  echo "host instructions per frame (thousands; frame loop alone, $frames frames) and start-up (thousands)"
  printf '%-18s %11s %11s %11s %9s %8s %8s %9s\n' "ROM" "translated" "seeded" "interpreted" "Gambatte" \
    "seeded/" "seeded/" "start-up"
  printf '%-18s %11s %11s %11s %9s %8s %8s %9s\n' "" "" "" "" "" "interp." "Gambatte" "(seeded)"
else
  echo "frames per second (median of $runs runs, $frames frames)"
  printf '%-18s %10s %10s %11s %9s %8s %8s %8s\n' "ROM" "translated" "seeded" "interpreted" "Gambatte" \
    "seeded/" "seeded/" "transl./"
  printf '%-18s %10s %10s %11s %9s %8s %8s %8s\n' "" "" "" "" "" "interp." "Gambatte" "Gambatte"
fi

status=0
for rom in "${roms[@]}"; do
  if [ "$rom" = demo ]; then
    image=""
    name="demo cartridge"
  elif [ "$rom" = cpu_work ]; then
    image="$bench/cpu_work.gb"
    name="cpu_work (ours)"
  else
    [ -f "$rom" ] || { echo "missing $rom" >&2; continue; }
    image=$rom
    name=$(basename "$rom")
  fi
  configure "$bench/translated" "$image" OFF ""
  configure "$bench/empty" "$image" ON ""
  [ -n "$image" ] || image="$bench/translated/roms/demo.gb"
  # One seeding round: the addresses the translated build interpreted.
  run_once "$bench/translated/Quorvell" "$image" "$frames" "$bench/last-translated.ppm" >/dev/null
  seeds=""
  if [ -n "$work_log" ]; then
    seeds="$bench/seeds.log"
    mv "$work_log" "$seeds"
  fi
  configure "$bench/seeded" "$image" OFF "$seeds"
  frame_t="$bench/last-translated.ppm" frame_s="$bench/last-seeded.ppm" frame_e="$bench/last-empty.ppm"
  if [ "$mode" = callgrind ]; then
    read -r cg_t _ < <(cg_ours "$bench/translated/Quorvell" "$image")
    cp "$bench/cg-frame.ppm" "$frame_t" 2>/dev/null || rm -f "$frame_t"
    read -r cg_s start_s < <(cg_ours "$bench/seeded/Quorvell" "$image")
    cp "$bench/cg-frame.ppm" "$frame_s" 2>/dev/null || rm -f "$frame_s"
    read -r cg_e _ < <(cg_ours "$bench/empty/Quorvell" "$image")
    cp "$bench/cg-frame.ppm" "$frame_e" 2>/dev/null || rm -f "$frame_e"
    cg_p=$(cg_peer "$image")
    printf '%-18s %11s %11s %11s %9s %8s %8s %9s\n' "$name" "$cg_t" "$cg_s" "$cg_e" "$cg_p" \
      "$(ratio "$cg_s" "$cg_e")" "$(ratio "$cg_s" "$cg_p")" "$start_s"
  else
    times_t=() times_s=() times_e=() fps_p=()
    for _ in $(seq "$runs"); do
      times_t+=("$(run_once "$bench/translated/Quorvell" "$image" "$frames" "$frame_t")")
      times_s+=("$(run_once "$bench/seeded/Quorvell" "$image" "$frames" "$frame_s")")
      times_e+=("$(run_once "$bench/empty/Quorvell" "$image" "$frames" "$frame_e")")
      fps_p+=("$(peer_fps "$image")")
    done
    f_t=$(fps_of "${times_t[@]}") f_s=$(fps_of "${times_s[@]}") f_e=$(fps_of "${times_e[@]}")
    f_p=$(awk -v v="$(median "${fps_p[@]}")" 'BEGIN { printf "%.0f", v }')
    printf '%-18s %10s %10s %11s %9s %8s %8s %8s\n' "$name" "$f_t" "$f_s" "$f_e" "$f_p" \
      "$(ratio "$f_s" "$f_e")" "$(ratio "$f_s" "$f_p")" "$(ratio "$f_t" "$f_p")"
  fi
  if [ ! -f "$frame_t" ] || ! cmp -s "$frame_t" "$frame_e" || ! cmp -s "$frame_t" "$frame_s"; then
    echo "  $name: the builds did not end on the same frame" >&2
    status=1
  fi
  # Kept for comparisons with another tree's run.
  [ ! -f "$frame_t" ] || cp "$frame_t" "$bench/final-$(printf '%s' "$name" | tr -c 'A-Za-z0-9.' _).ppm"
done

if [ "$mode" = callgrind ] && [ -f "$large_image" ]; then
  # Start-up of a 2 MiB image: the whole process to the end of frame 1.
  configure "$bench/translated" "$large_image" OFF ""
  out="$bench/callgrind.out"
  rm -f "$out"
  run_once "$bench/translated/Quorvell" "$large_image" 1 "$bench/cg-frame.ppm" \
    valgrind --tool=callgrind --callgrind-out-file="$out" >/dev/null
  echo "start-up of a 2 MiB image to the end of its first frame: $(( $(cg_total "$out") / 1000 )) thousand"
fi
exit "$status"
