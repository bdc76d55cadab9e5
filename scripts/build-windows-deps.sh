#!/usr/bin/env bash
# Builds the libraries the Windows build links that Debian ships only for Linux, from
# Debian's own source packages at pinned versions, with the mingw-w64 cross compiler, as
# static libraries. The result is cached outside the work tree under a key made of this
# script, the pinned versions and the compiler, and reused while the key is unchanged.
#
# Prints the installation prefix as its last line of standard output; everything else
# goes to standard error. Needs deb-src entries (scripts/setup-debian.sh adds them).
set -euo pipefail

# Source package = exact Debian version. Raising one of these rebuilds the cache.
pinned=(
  "zlib=1:1.2.13.dfsg-1"
  "libsodium=1.0.18-1+deb12u1"
  "libzip=1.7.3-1"
  "curl=7.88.1-10+deb12u15"
  "googletest=1.12.1-0.2"
  "brotli=1.0.9-2"
)

host=x86_64-w64-mingw32
cc=${host}-gcc-posix
cxx=${host}-g++-posix
cache_root=${ZELMO_WINDOWS_DEPS_CACHE:-/var/cache/zelmo-pos/windows-deps}
script_dir=$(cd "$(dirname "$0")" && pwd)
jobs=${ZELMO_WINDOWS_DEPS_JOBS:-$(nproc)}

log() { echo "[windows-deps] $*" >&2; }

for tool in "$cc" "$cxx" ${host}-ar ${host}-ranlib cmake ninja dpkg-source autoreconf libtoolize; do
  command -v "$tool" >/dev/null || { log "missing tool: $tool (run scripts/setup-debian.sh)"; exit 1; }
done

# Header-only libraries come from Debian's binary packages; their versions are part of the key.
header_packages=(nlohmann-json3-dev libcpp-httplib-dev)
header_versions=$(dpkg-query -W -f='${Package}=${Version}\n' "${header_packages[@]}")

key=$( {
  cat "$0"
  printf '%s\n' "${pinned[@]}"
  echo "$header_versions"
  "$cxx" --version | head -1
} | sha256sum | cut -c1-16)
prefix="$cache_root/$key"

if [ -f "$prefix/.complete" ]; then
  log "reusing $prefix"
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
log "waiting for the cache lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  log "reusing $prefix (built meanwhile)"
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zelmo-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Built in place (installed files may record their own absolute paths); ".complete" marks a
# finished build, and an unfinished one is cleared first.
staging=$prefix
rm -rf "$staging"
mkdir -p "$staging"
started=$(date +%s)
log "building into $prefix (work folder $work)"

toolchain="$work/toolchain.cmake"
cat >"$toolchain" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER ${host}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${host} $staging)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN

# The pinned source package, unpacked with Debian's patches applied; prints its folder.
# "name=version" first; where apt resolves that to another record (it may prefer a newer
# upload of the same version), the release the machine runs is asked instead, and either
# way the unpacked version must be the pinned one.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
fetch() {
  local spec=$1 package=${1%%=*} version=${1#*=}
  local folder="$work/src-$package"
  mkdir -p "$folder"
  if ! (cd "$folder" && apt-get source --only-source -qq "$spec" >&2); then
    rm -rf "$folder" && mkdir -p "$folder"
    [ -n "$codename" ] && (cd "$folder" && apt-get source --only-source -qq "$package/$codename" >&2) || true
  fi
  local dsc
  dsc=$(find "$folder" -maxdepth 1 -name '*.dsc' | head -1)
  if [ -z "$dsc" ] || [ "$(sed -n 's/^Version: //p' "$dsc")" != "$version" ]; then
    log "can't get the source package $spec: is there a deb-src entry (scripts/setup-debian.sh), and is that version still in the archive?"
    exit 1
  fi
  find "$folder" -mindepth 1 -maxdepth 1 -type d -name "${package}-*" | head -1
}

cmake_configure() {  # cmake_configure <source folder> <cmake options...>
  local source=$1
  shift
  cmake -S "$source" -B "$source/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$staging" -DBUILD_SHARED_LIBS=OFF "$@" >&2
}

cmake_build() {  # cmake_build <source folder> <cmake options...>
  cmake_configure "$@"
  cmake --build "$1/_build" -j "$jobs" >&2
  cmake --install "$1/_build" >&2
}

# Each library's build time goes to the log, so a slow one shows.
step_started=$started
step() {
  local now
  now=$(date +%s)
  [ -n "${step_name:-}" ] && log "$step_name took $((now - step_started)) s"
  step_name=$1
  step_started=$now
  [ -n "$step_name" ] && log "$step_name"
  return 0
}

# zlib: the library's own C files into a static library (Debian's source leaves out the
# win32/ makefiles).
step "zlib"
src=$(fetch "${pinned[0]}")
zlib_objects=()
for unit in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
  "$cc" -O2 -c "$src/$unit.c" -o "$src/$unit.o"
  zlib_objects+=("$src/$unit.o")
done
${host}-ar rcs "$src/libz.a" "${zlib_objects[@]}"
install -D -m 0644 "$src/libz.a" "$staging/lib/libz.a"
install -D -m 0644 -t "$staging/include" "$src/zlib.h" "$src/zconf.h"

# libsodium: static, without the assembly that only the ELF toolchain takes.
step "libsodium"
src=$(fetch "${pinned[1]}")
(cd "$src" && autoreconf -fi >&2 && ./configure --host=$host CC="$cc" --prefix="$staging" --disable-shared --enable-static \
   --disable-dependency-tracking --disable-ssp >&2 && make -j "$jobs" >&2 && make install >&2)

# libzip: deflate only (zlib); Windows' own BCrypt for the (unused) encryption.
step "libzip"
src=$(fetch "${pinned[2]}")
cmake_build "$src" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# libcurl: HTTP(S) only, TLS through Schannel (the Windows certificate store).
step "curl"
src=$(fetch "${pinned[3]}")
cmake_build "$src" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF \
  -DCURL_ZLIB=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DBUILD_TESTING=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none

# GoogleTest with GoogleMock.
step "googletest"
src=$(fetch "${pinned[4]}")
cmake_build "$src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF

# Brotli: the decoder of the built-in content, static only (Brotli's own build makes every
# library both shared and static, plus its tool; the encoder runs only on the build machine).
step "brotli"
src=$(fetch "${pinned[5]}")
cmake_configure "$src" -DBROTLI_DISABLE_TESTS=ON
cmake --build "$src/_build" -j "$jobs" --target brotlidec-static brotlicommon-static >&2
install -D -m 0644 -t "$staging/lib" "$src/_build/libbrotlidec-static.a" "$src/_build/libbrotlicommon-static.a"
install -D -m 0644 -t "$staging/include/brotli" "$src"/c/include/brotli/*.h

# The header-only libraries, as Debian installs them.
step "header-only libraries"
cp -r /usr/include/nlohmann "$staging/include/"
cp /usr/include/httplib.h "$staging/include/"

{
  echo "# Built by scripts/build-windows-deps.sh for $host"
  printf '%s\n' "${pinned[@]}"
  echo "$header_versions"
} >"$staging/VERSIONS"
step ""
touch "$prefix/.complete"
log "done in $(( $(date +%s) - started )) s"
echo "$prefix"
