#!/usr/bin/env bash
# Fuzzes every parser of outside input with AFL++. Builds the `fuzz` preset, then runs each
# target for the given number of seconds, starting from its seed corpus in
# tests/fuzz/corpus/<target>/. Prints executions, speed, edges, crashes and hangs per target
# and exits non-zero when any target crashed, hung or could not run. Findings go to
# build/fuzz/findings/<target>/default/{crashes,hangs}; add a crashing input to the target's
# corpus once its cause is mended, so the ordinary test suite replays it from then on.
#
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
#   ZELMO_FUZZ_JOBS=N runs N targets at a time (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
[ $# -gt 0 ] && shift
jobs="${ZELMO_FUZZ_JOBS:-1}"
corpora=tests/fuzz/corpus
dictionaries=tests/fuzz/dictionaries

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$corpora"/*/; do targets+=("$(basename "$dir")"); done
fi

echo "== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/fuzz
findings=build/fuzz/findings
mkdir -p "$findings"

# The machine is shared and may send core dumps elsewhere; cores are not pinned.
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1
export ASAN_OPTIONS="abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:symbolize=0"

dictionary_options() {
  local name="$1" dict
  local -a names=("$name")
  case "$name" in
    manifest | secrets_record | administrator_policy) names+=(json) ;;
    minisign_*) names=(minisign) ;;
  esac
  for dict in "${names[@]}"; do
    [ -f "$dictionaries/$dict.dict" ] && printf -- '-x\n%s\n' "$dictionaries/$dict.dict"
  done
  return 0
}

run_target() {
  local name="$1" out="$findings/$1"
  local -a dict_args
  mapfile -t dict_args < <(dictionary_options "$name")
  rm -rf "$out" "build/fuzz/scratch/$name"
  mkdir -p "build/fuzz/scratch/$name"
  # -c: the same binary serves the input-to-state stage (its comparisons are instrumented).
  ZELMO_FUZZ_SCRATCH="$PWD/build/fuzz/scratch/$name" \
    afl-fuzz -i "$corpora/$name" -o "$out" -V "$seconds" -t 5000 "${dict_args[@]}" \
      -c "$bin/fuzz_$name" -- "$bin/fuzz_$name" >"$out.log" 2>&1 || echo "afl-fuzz exited with $?" >>"$out.log"
}

echo "== fuzz: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time"
running=0
for name in "${targets[@]}"; do
  [ -x "$bin/fuzz_$name" ] || { echo "no fuzz target named $name" >&2; exit 2; }
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

stat() { sed -n "s/^$1 *: *//p" "$2"; }

passed=0
failed=0
printf '%-22s %12s %8s %7s %8s %6s %6s\n' target executions exec/s edges seconds crash hang
for name in "${targets[@]}"; do
  stats="$findings/$name/default/fuzzer_stats"
  if [ ! -f "$stats" ]; then
    printf '%-22s did not run; see %s\n' "$name" "$findings/$name.log"
    tail -n 5 "$findings/$name.log" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g'
    failed=$((failed + 1))
    continue
  fi
  crashes=$(stat saved_crashes "$stats")
  hangs=$(stat saved_hangs "$stats")
  printf '%-22s %12s %8s %7s %8s %6s %6s\n' "$name" "$(stat execs_done "$stats")" "$(stat execs_per_sec "$stats")" \
    "$(stat edges_found "$stats")" "$(stat run_time "$stats")" "$crashes" "$hangs"
  if [ "$crashes" != 0 ] || [ "$hangs" != 0 ]; then
    ls "$findings/$name/default/crashes" "$findings/$name/default/hangs" 2>/dev/null | grep -v README | sed 's/^/    /'
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done
echo "fuzz: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
