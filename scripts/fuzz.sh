#!/usr/bin/env bash
# Runs every libFuzzer harness of a KESTREL_FUZZ build for SECONDS each:
#   scripts/fuzz.sh BUILD_DIR [SECONDS]
# Each harness starts from its own seeds (written by the harness itself) and
# the corpus it grew before, in BUILD_DIR/corpus/<name>; findings go to
# BUILD_DIR/artifacts/<name>/. FUZZ_PARALLEL=N runs N harnesses at a time;
# FUZZ_ONLY="bps prefs" runs only the harnesses named; FUZZ_SEED=N fixes
# libFuzzer's random seed, so a short run tries the same inputs every time.
# Prints one line per harness (executions, coverage, corpus) and fails when
# any harness found something or did not run. The readers' own output is
# dropped while fuzzing (libFuzzer keeps its reports and the sanitizers'); a
# failing input is run once more afterwards, so its whole output is shown.
set -uo pipefail
build=${1:?usage: scripts/fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-30}
parallel=${FUZZ_PARALLEL:-1}
build=$(cd "$build" && pwd)

# Inputs longer than a text file's few kilobytes only for the image readers.
max_len() {
  case "$1" in
    rom_interp | translator) echo 131072 ;;
    save_state) echo 1048576 ;;
    *) echo 8192 ;;
  esac
}

run_one() {
  local bin=$1 name
  name=$(basename "$bin")
  name=${name#fuzz_}
  local corpus=$build/corpus/$name artifacts=$build/artifacts/$name log=$build/fuzz-logs/$name.log
  mkdir -p "$corpus" "$artifacts" "$build/fuzz-logs"
  "$bin" --write-seeds="$corpus" >/dev/null || { echo "$name: could not write its seeds"; return 1; }
  "$bin" "$corpus" -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=20 -rss_limit_mb=2560 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/" ${FUZZ_SEED:+-seed="$FUZZ_SEED"} >"$log" 2>&1
  local rc=$?
  local execs cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -a -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -a -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  local files
  files=$(find "$corpus" -type f | wc -l)
  if [ $rc -eq 0 ]; then
    printf '%-12s ok      %9s executions  cov %5s  ft %6s  corpus %5s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$files"
  else
    printf '%-12s FAILED  (exit %d; log %s, inputs in %s)\n' "$name" "$rc" "$log" "$artifacts"
    tail -40 "$log"
    local input
    input=$(ls -t "$artifacts"/* 2>/dev/null | head -1)
    if [ -n "$input" ]; then
      echo "--- $name run again on $input:"
      "$bin" "$input" -timeout=20 -rss_limit_mb=2560 2>&1 | tail -40
    fi
    return 1
  fi
}
export -f run_one max_len
export build seconds

harnesses=()
for h in "$build"/tests/fuzz/fuzz_*; do
  name=${h##*/fuzz_}
  if [ -n "${FUZZ_ONLY:-}" ] && [[ " $FUZZ_ONLY " != *" $name "* ]]; then continue; fi
  harnesses+=("$h")
done
found=0
for h in "${harnesses[@]}"; do [ -x "$h" ] && found=$((found + 1)); done
if [ "$found" -eq 0 ]; then
  echo "fuzz: no harnesses in $build/tests/fuzz" >&2
  exit 1
fi
echo "fuzz: $found harnesses, ${seconds}s each"
failed=0
printf '%s\n' "${harnesses[@]}" | while read -r h; do [ -x "$h" ] && echo "$h"; done |
  xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} || failed=1
exit $failed
