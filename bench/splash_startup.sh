#!/usr/bin/env bash
# Splash start-up: time from exec to the splash page's first load-finished, and the
# process's resident set size then, for zelmo-pos and for a bare GTK + WebKitGTK window
# showing the same page. Runs both N times, alternating, and prints medians and ratios
# (zelmo-pos / bare; the target is 1.15 or less for both).
#
#   bench/splash_startup.sh BUILD_DIR [N]      (BUILD_DIR: e.g. build/dev; N defaults to 9)
set -euo pipefail

build_dir="$(cd "${1:?usage: $0 BUILD_DIR [N]}" && pwd)"
runs="${2:-9}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build_dir" "$runs"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# zelmo-pos needs a service next to it to keep its splash up; this one just waits a while.
mkdir -p "$work/app/ui" "$work/app/drizzle" "$work/page" "$work/home"
cp "$build_dir/zelmo-pos" "$work/app/zelmo-pos"
printf '#!/bin/sh\nexec sleep 20\n' > "$work/app/zelmo-sidecar"
chmod +x "$work/app/zelmo-sidecar"
cp "$source_dir/splash/index.html" "$source_dir/splash/logo.png" "$work/page/"

export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state"
export XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" NO_AT_BRIDGE=1

measure="$build_dir/bench/splash_startup"
: > "$work/zelmo.txt"
: > "$work/bare.txt"
# One unmeasured start of each warms the page cache and the web view profiles.
ZELMO_BENCH_LOAD_FINISHED=1 "$measure" "$work/app/zelmo-pos" >/dev/null
"$measure" "$build_dir/bench/bench_bare_webview" "file://$work/page/index.html" >/dev/null
for _ in $(seq "$runs"); do
  ZELMO_BENCH_LOAD_FINISHED=1 "$measure" "$work/app/zelmo-pos" >> "$work/zelmo.txt"
  "$measure" "$build_dir/bench/bench_bare_webview" "file://$work/page/index.html" >> "$work/bare.txt"
done

/usr/bin/python3 - "$work/zelmo.txt" "$work/bare.txt" "$runs" <<'PY'
import statistics, sys

def read(path):
    rows = [dict(field.split("=") for field in line.split()) for line in open(path) if line.strip()]
    return (statistics.median(float(r["load_ms"]) for r in rows), statistics.median(float(r["rss_kib"]) for r in rows))

zelmo, bare = read(sys.argv[1]), read(sys.argv[2])
print(f"splash start-up, median of {sys.argv[3]} runs each")
print(f"  zelmo-pos          exec->load-finished {zelmo[0]:8.1f} ms   RSS {zelmo[1] / 1024:7.1f} MiB")
print(f"  bare WebKitGTK     exec->load-finished {bare[0]:8.1f} ms   RSS {bare[1] / 1024:7.1f} MiB")
print(f"  ratio (target <= 1.15)  time {zelmo[0] / bare[0]:.3f}   RSS {zelmo[1] / bare[1]:.3f}")
PY
