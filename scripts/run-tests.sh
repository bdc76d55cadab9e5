#!/usr/bin/env bash
# Sets up the machine, builds and runs the whole test suite: a normal build (warnings are
# errors), an AddressSanitizer + UndefinedBehaviorSanitizer build and the Windows cross build
# with its tests under Wine; then the packages and their tests, and a short run of every
# fuzz target. End-to-end tests start their own Xvfb displays. Exits non-zero on any failure.
# `scripts/run-tests.sh <preset>...` runs only the presets named.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's heading says how long the run has taken so far.
stage() { printf '== %s (%dm%02ds into the run)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }

scripts/setup-debian.sh

# Compiled objects are kept outside the work tree (ccache), so a later run, or a fresh clone
# of the same tree, rebuilds only what changed. Paths are made relative to the tree.
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-/var/cache/zelmo-pos/ccache}" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

presets=(dev asan windows)
[ $# -gt 0 ] && presets=("$@")

for preset in "${presets[@]}"; do
  stage "${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  stage "${preset}: tests"
  ctest --preset "$preset"
done

# ---- packages: the .deb and the per-user archive from the release build, then their tests
# (package.test_deb installs the .deb on this machine and removes it again: root) ----
if [ $# -eq 0 ]; then
  stage "release: packages"
  cmake --preset release >/dev/null
  cmake --build --preset release --target package
  stage "package tests"
  cmake --preset dev >/dev/null
  cmake --build --preset dev
  ctest --preset package
fi
# ---- end of the packages block ----

# The fuzz smoke belongs to the full run; a run of chosen presets leaves it out.
if [ $# -eq 0 ]; then
  stage "fuzz smoke"
  ZELMO_FUZZ_JOBS=2 scripts/fuzz.sh "${ZELMO_FUZZ_SMOKE_SECONDS:-15}"
fi
stage "done"
