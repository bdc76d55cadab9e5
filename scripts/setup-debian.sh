#!/usr/bin/env bash
# Installs every Debian 12 package the build, the run and the tests need. Idempotent, and
# quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libzip-dev libbrotli-dev libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev
  xvfb xauth x11-utils openbox xdotool imagemagick libx11-6 libxi6
  minisign openssl zip unzip curl
  afl++
  iproute2 util-linux procps psmisc
  python3 python3-pil
  locales
  dpkg-dev lintian appstream desktop-file-utils
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
