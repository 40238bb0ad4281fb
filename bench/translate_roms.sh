#!/usr/bin/env bash
# Translation and compile time of the test ROMs of tests/guest/roms/roms.tsv
# (with their seeds) and of synthetic images of 1 and 2 MiB (bench_big_image).
#
#   bench/translate_roms.sh BUILD_DIR [NAME_REGEX]
#
# Needs KESTREL_TESTROMS, and the translator and bench_big_image built in
# BUILD_DIR. Each image is translated into as many region files as the build
# makes (one per 16 KiB of image; SHARDS=n forces n) and compiled with the
# flags the build gives generated code (FLAGS; default those of RelWithDebInfo),
# JOBS (default nproc) files at a time. Per image it prints the relation
# size, the instructions, the translation time, the compile wall time, the
# compilers' CPU time (user + system: the work, less sensitive to a busy
# machine than the wall time) and the slowest file's CPU time (the least the
# compile takes with enough idle cores). TRANSLATOR and REPO (the source tree
# whose headers the generated code includes) measure another tree.
set -euo pipefail
build=${1:?usage: bench/translate_roms.sh BUILD_DIR [NAME_REGEX]}
filter=${2:-.}
roms=${KESTREL_TESTROMS:?set KESTREL_TESTROMS}
repo=${REPO:-$(cd "$(dirname "$0")/.." && pwd)}
translator=${TRANSLATOR:-$build/tools/translator/kestrel_translator}
flags=${FLAGS:--O1 -g1 -fno-var-tracking -foptimize-sibling-calls}
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/bench_big_image" "$work/synthetic_1mib.gb" 1024
"$build/bench/bench_big_image" "$work/synthetic_2mib.gb" 2048

measure() {  # name image [seeds]
  local name=$1 image=$2 seeds=() out="$work/$1"
  [ -n "${3:-}" ] && seeds=(--seeds "$3")
  local bytes shards
  bytes=$(stat -c %s "$image")
  shards=${SHARDS:-$(( (bytes + 16383) / 16384 ))}
  local line
  line=$("$translator" "$image" "$out" --name "$name" --shards "$shards" "${seeds[@]}")
  local entries instrs tms
  entries=$(grep -o 'entries=[0-9]*' <<<"$line" | cut -d= -f2)
  instrs=$(grep -o 'instructions=[0-9]*' <<<"$line" | cut -d= -f2)
  tms=$(grep -o 'time_ms=[0-9]*' <<<"$line" | cut -d= -f2)
  local start end
  start=$(date +%s%N)
  ls "$out"/*.cpp | xargs -P "$jobs" -I{} /usr/bin/time -f "%U %S" -a -o "$out/cpu.txt" \
    g++ -std=c++20 $flags -I"$repo" -I"$out" -c {} -o {}.o
  end=$(date +%s%N)
  local cpu
  cpu=$(awk '{ t = $1 + $2; s += t; if (t > m) m = t } END { printf "%.1f %.1f", s, m }' "$out/cpu.txt")
  printf "%-26s %7s KiB %7s %8s %6s %9sms %9.1fs %9ss %9ss\n" "$name" $((bytes / 1024)) "$entries" "$instrs" \
    "$shards" "$tms" "$(awk -v d=$((end - start)) 'BEGIN { print d / 1e9 }')" ${cpu}
}

printf "%-26s %11s %7s %8s %6s %11s %10s %10s %10s\n" image size entries instrs files translate \
  "compile" "cpu" "slowest"
while IFS=$'\t' read -r name path frames compare reason; do
  case "$name" in ''|'#'*) continue ;; esac
  [[ "$name" =~ $filter ]] || continue
  [ -f "$roms/$path" ] || continue
  seeds=""
  [ -f "$repo/tests/guest/seeds/$name.log" ] && seeds="$repo/tests/guest/seeds/$name.log"
  measure "$name" "$roms/$path" "$seeds"
done < "$(cd "$(dirname "$0")/.." && pwd)/tests/guest/roms/roms.tsv"
for size in 1mib 2mib; do
  [[ "synthetic_$size" =~ $filter ]] && measure "synthetic_$size" "$work/synthetic_$size.gb"
done
