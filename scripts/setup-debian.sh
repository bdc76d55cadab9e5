#!/usr/bin/env bash
# Installs every Debian 12 package the build, the run and the tests need. Idempotent, and
# quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxss-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libzip-dev libbrotli-dev libcpp-httplib-dev libssl-dev libcups2-dev
  libgtest-dev libgmock-dev
  xvfb xauth x11-utils openbox xdotool imagemagick libx11-6 libxi6
  minisign openssl zip unzip curl tinyproxy
  cups-daemon cups-client poppler-utils x11-xserver-utils
  afl++
  iproute2 util-linux procps psmisc strace
  python3 python3-pil
  locales
  python3-gi gir1.2-gtk-3.0
  dpkg-dev lintian appstream desktop-file-utils
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 nsis wixl autoconf automake libtool
)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# The Windows build compiles some libraries from Debian's own source packages, so apt needs
# deb-src entries: the same archives, suites and components as the configured binary ones.
deb_src_list=/etc/apt/sources.list.d/zelmo-pos-deb-src.sources
sources_changed=false
if [ ! -e "$deb_src_list" ] && ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  "$(dirname "$0")/deb-src-entries.py" | $sudo tee "$deb_src_list" >/dev/null
  sources_changed=true
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  if $sources_changed; then $sudo apt-get update -qq; fi
  exit 0
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
