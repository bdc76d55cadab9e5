#!/usr/bin/env bash
# Debian's libcpp-httplib-dev ships cpp-httplib split into declarations and a Linux shared
# library; the Windows build needs the library's own single-header form, which Debian's
# source package of the same version holds (Debian's patches applied). Unpacks it once
# into a cache folder named by that version and prints the folder (last line of standard
# output; everything else goes to standard error).
set -euo pipefail
cache_root=${ZELMO_WINDOWS_DEPS_CACHE:-/var/cache/zelmo-pos/windows-deps}
version=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev)
folder="$cache_root/cpp-httplib-$version"
if [ ! -f "$folder/httplib.h" ]; then
  mkdir -p "$cache_root"
  work=$(mktemp -d "${TMPDIR:-/tmp}/zelmo-httplib.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source --only-source -qq "cpp-httplib=$version" >&2) || {
    echo "[windows-deps] can't get the source package cpp-httplib=$version: is there a deb-src entry (scripts/setup-debian.sh)?" >&2
    exit 1
  }
  header=$(find "$work" -mindepth 2 -maxdepth 2 -name httplib.h | head -1)
  grep -q '^inline void Server::stop()' "$header" || { echo "[windows-deps] $header is not the single-header form" >&2; exit 1; }
  staging=$(mktemp -d "$cache_root/.httplib.XXXXXX")
  chmod 755 "$staging"
  cp "$header" "$staging/httplib.h"
  rm -rf "$folder"
  mv "$staging" "$folder"
fi
echo "$folder"
