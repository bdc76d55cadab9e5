#!/usr/bin/env bash
# Signs the test installer with a throw-away minisign key, the way a release is signed,
# and makes a tampered copy of it (one byte changed), for the Windows update tests.
#   sign-test-package.sh <package> <output folder>
# Writes key.pub.b64 and package.minisig.b64 (base64 of the files, as the configuration
# and the manifest carry them) and tampered.exe.
set -euo pipefail
package=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
minisign -G -W -f -p "$out/key.pub" -s "$out/key.sec" </dev/null >/dev/null
minisign -S -s "$out/key.sec" -m "$package" -x "$out/package.minisig" </dev/null >/dev/null
base64 -w0 "$out/key.pub" >"$out/key.pub.b64"
base64 -w0 "$out/package.minisig" >"$out/package.minisig.b64"
python3 - "$package" "$out/tampered.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
rm -f "$out/key.sec"
