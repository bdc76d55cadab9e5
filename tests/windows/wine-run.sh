#!/usr/bin/env bash
# Runs a Windows program under Wine in the tests' private prefix (the build's emulator).
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
exec wine "$@"
