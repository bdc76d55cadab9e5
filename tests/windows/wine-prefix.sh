#!/usr/bin/env bash
# Makes the tests' private Wine prefix unless it exists, and starts its server. A finished
# prefix is kept as a template outside the work tree (keyed by the Wine version and the
# user), so a fresh build tree copies it instead of booting Wine from nothing.
#   wine-prefix.sh up      make the prefix (if needed) and start a server that stays up
#   wine-prefix.sh down    stop the prefix's server and every program still running in it
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"

case "${1:-}" in
  down)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    exit 0
    ;;
  up) ;;
  *) echo "usage: $0 up|down" >&2; exit 2 ;;
esac

cache_root=${ZELMO_WINE_TEMPLATE_CACHE:-/var/cache/zelmo-pos/wine-prefix}
# Windows are drawn on X when a display is given and by Wine's null driver without one, so
# a program with a window (the installer's passive mode) runs in the tests without a display.
graphics_drivers="x11,null"
key=$( { wine --version; id -un; echo "$graphics_drivers"; } | sha256sum | cut -c1-16)
template="$cache_root/$key"

# A prefix made under another key (an older Wine, other settings) is made again.
if [ "$(cat "$WINEPREFIX/.zelmo-ready" 2>/dev/null)" != "$key" ]; then
  rm -rf "$WINEPREFIX"
  if [ -f "$template/.zelmo-ready" ]; then
    cp -a "$template" "$WINEPREFIX"
  else
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot --init >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$graphics_drivers" /f >/dev/null 2>&1
    wineserver -k 2>/dev/null || true
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot did not make a prefix in $WINEPREFIX" >&2; exit 1; }
    echo "$key" >"$WINEPREFIX/.zelmo-ready"
    if mkdir -p "$cache_root" 2>/dev/null; then
      staging=$(mktemp -d "$cache_root/.staging.XXXXXX")
      cp -a "$WINEPREFIX/." "$staging/" && rm -rf "$template" && mv "$staging" "$template" || rm -rf "$staging"
    fi
  fi
fi
# A server that outlives single programs saves every test its start-up. It keeps none of
# this script's streams, or CTest would wait for it to end as well. One still running for
# the prefix (a run that ended a moment ago) refuses to start a second: that one serves.
wineserver -p </dev/null >/dev/null 2>&1 || true
