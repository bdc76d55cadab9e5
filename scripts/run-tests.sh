#!/usr/bin/env bash
# Sets up the machine, builds and runs the whole test suite: a normal build (warnings are
# errors), an AddressSanitizer + UndefinedBehaviorSanitizer build and the Windows cross build
# with its tests under Wine; then the packages and their tests, and a short run of every
# fuzz target. End-to-end tests start their own Xvfb displays. Every stage runs even when an
# earlier one failed; the run ends with one summary (per stage: passed, failed, skipped, not
# run) and the line "N passed, N failed, N skipped", and exits non-zero on any failure.
# `scripts/run-tests.sh <preset>...` runs only the presets named.
set -uo pipefail
cd "$(dirname "$0")/.."
# Each stage's heading says how long the run has taken so far.
stage() { printf '== %s (%dm%02ds into the run)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }

scripts/setup-debian.sh || exit

# Compiled objects are kept outside the work tree (ccache), so a later run, or a fresh clone
# of the same tree, rebuilds only what changed. Paths are made relative to the tree.
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-/var/cache/zelmo-pos/ccache}" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

# What each stage did goes to this folder (a record per stage, ctest's JUnit files, the fuzz
# log); scripts/test-summary.py reads it at the end.
results="$PWD/build/test-results"
rm -rf "$results"
mkdir -p "$results"
stage_count=0

# record <name> <kind> <exit status or "skip"> [details file]: notes how a stage ended, with
# its wall time and the CPU time (user + system) of its commands.
stage_started=0
stage_cpu_started=0
children_cpu_ticks() { awk '{ print $16 + $17 }' /proc/$$/stat; }
begin() {
  stage "$1"
  stage_started=$SECONDS
  stage_cpu_started=$(children_cpu_ticks)
}
record() {
  stage_count=$((stage_count + 1))
  local cpu=$(( ($(children_cpu_ticks) - stage_cpu_started) / $(getconf CLK_TCK) ))
  [ "$3" = skip ] && cpu=0
  printf 'name=%s\nkind=%s\nstatus=%s\ndetails=%s\nseconds=%s\ncpu_seconds=%s\n' \
    "$1" "$2" "$3" "${4:-}" $((SECONDS - stage_started)) "$cpu" >"$results/$(printf %02d "$stage_count").stage"
}
not_run() { stage_started=$SECONDS; record "$1" "$2" skip; }

# build <name> <preset> [cmake --build options]: configures and builds; its status is $?.
build() {
  local name="$1" preset="$2"
  shift 2
  begin "$name"
  [ "$preset" = windows ] && wait_windows_deps
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" "$@"
  local status=$?
  record "$name" build "$status"
  return "$status"
}

# tests <name> <preset>: runs a test preset, keeping ctest's JUnit file for the summary.
tests() {
  local name="$1" preset="$2" junit="$results/$(printf %02d $((stage_count + 1)))-$2.xml"
  begin "$name"
  ctest --preset "$preset" --output-junit "$junit"
  record "$name" ctest $? "$junit"
}

presets=(dev asan windows)
[ $# -gt 0 ] && presets=("$@")

# The Windows build's libraries (built once per machine, then cached) are built in the
# background, at the lowest priority, while the first tests run: those mostly wait on
# windows and services, so the processors are free. The Windows configure step finds them
# done, or waits for them on the cache's lock; the Windows build stage waits for the job,
# so the time it still takes counts there.
windows_deps_job=""
start_windows_deps() {
  [ -z "$windows_deps_job" ] || return 0
  [[ " ${presets[*]} " == *" windows "* ]] || return 0
  echo "(the Windows libraries are built in the background; log: $results/windows-deps.log)"
  nice -n 19 scripts/build-windows-deps.sh >"$results/windows-deps.log" 2>&1 &
  windows_deps_job=$!
}
wait_windows_deps() {
  [ -n "$windows_deps_job" ] || return 0
  wait "$windows_deps_job" || echo "(the background build of the Windows libraries failed: $results/windows-deps.log; the Windows configure step tries again)"
  windows_deps_job=""
}

for preset in "${presets[@]}"; do
  if build "${preset}: configure and build" "$preset"; then
    start_windows_deps
    tests "${preset}: tests" "$preset"
  else
    not_run "${preset}: tests" ctest
  fi
done
wait_windows_deps

# ---- packages: the .deb and the per-user archive from the release build, then their tests
# (package.test_deb installs the .deb on this machine and removes it again: root). The release
# preset compiles with the dev preset's flags, so its objects come from the compiler cache. ----
if [ $# -eq 0 ]; then
  if build "release: packages" release --target package &&
    build "package tests: build" dev; then
    tests "package tests" package
  else
    not_run "package tests" ctest
  fi
fi
# ---- end of the packages block ----

# The fuzz smoke belongs to the full run; a run of chosen presets leaves it out.
if [ $# -eq 0 ]; then
  begin "fuzz smoke"
  ZELMO_FUZZ_JOBS=2 scripts/fuzz.sh "${ZELMO_FUZZ_SMOKE_SECONDS:-15}" 2>&1 | tee "$results/fuzz.log"
  record "fuzz smoke" fuzz "$?" "$results/fuzz.log"
fi
stage "done"
scripts/test-summary.py "$results"
