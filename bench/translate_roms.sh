#!/usr/bin/env bash
# Translation and compile time of every test ROM of tests/guest/roms/roms.tsv.
#   bench/translate_roms.sh BUILD_DIR
# Needs KESTREL_TESTROMS and a built translator in BUILD_DIR. Compiles each
# translation with the flags the build uses for generated code (one job per
# source file, all files at once) and prints, per ROM: relation size,
# instructions, translation time and compile wall time.
set -euo pipefail
build=${1:?usage: bench/translate_roms.sh BUILD_DIR}
roms=${KESTREL_TESTROMS:?set KESTREL_TESTROMS}
repo=$(cd "$(dirname "$0")/.." && pwd)
translator="$build/tools/translator/kestrel_translator"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf "%-34s %8s %8s %10s %10s\n" rom entries instrs translate compile
while IFS=$'\t' read -r name path frames compare reason; do
  case "$name" in ''|'#'*) continue ;; esac
  [ -f "$roms/$path" ] || continue
  seeds=()
  [ -f "$repo/tests/guest/seeds/$name.log" ] && seeds=(--seeds "$repo/tests/guest/seeds/$name.log")
  out="$work/$name"
  line=$("$translator" "$roms/$path" "$out" --name "$name" --shards 4 "${seeds[@]}")
  entries=$(grep -o 'entries=[0-9]*' <<<"$line" | cut -d= -f2)
  instrs=$(grep -o 'instructions=[0-9]*' <<<"$line" | cut -d= -f2)
  tms=$(grep -o 'time_ms=[0-9]*' <<<"$line" | cut -d= -f2)
  start=$(date +%s%N)
  for f in "$out"/*.cpp; do
    g++ -std=c++20 -O1 -g1 -fno-var-tracking -foptimize-sibling-calls -I"$repo" -I"$out" -c "$f" -o "$f.o" &
  done
  wait
  end=$(date +%s%N)
  printf "%-34s %8s %8s %8sms %8sms\n" "$name" "$entries" "$instrs" "$tms" $(((end - start) / 1000000))
done < "$repo/tests/guest/roms/roms.tsv"
