#!/usr/bin/env bash
# Sets up the machine, builds the shell with the stand-in service and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "To run the shell on a virtual display:  xvfb-run -a build/release/zelmo-pos" >&2
  exit 1
fi
exec build/release/zelmo-pos "$@"
