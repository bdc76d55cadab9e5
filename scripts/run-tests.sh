#!/usr/bin/env bash
# Sets up the machine, builds and runs the whole test suite: a normal build (warnings are
# errors), an AddressSanitizer + UndefinedBehaviorSanitizer build, and the Windows cross
# build, whose tests run under Wine (its libraries are built once from Debian's sources and
# cached outside the work tree). End-to-end tests start their own Xvfb displays. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

presets=(dev asan windows)
[ $# -gt 0 ] && presets=("$@")

for preset in "${presets[@]}"; do
  echo "== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== ${preset}: tests"
  ctest --preset "$preset"
done
