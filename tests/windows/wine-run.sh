#!/usr/bin/env bash
# Runs a Windows program under Wine in the tests' private prefix (the build's emulator).
#
# Wine starts the prefix's own programs (services.exe, winedevice.exe, plugplay.exe, …) from
# the first program that needs them, and they inherit its standard streams and live as long
# as the prefix's server. On CTest's pipes they would keep the test open, after it ended, until
# its time limit. So the program writes to a file, which is copied out when it ends.
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
output=$(mktemp "${TMPDIR:-/tmp}/zelmo-wine-output.XXXXXX")
trap 'rm -f "$output"' EXIT
status=0
wine "$@" </dev/null >"$output" 2>&1 || status=$?
cat "$output"
exit "$status"
