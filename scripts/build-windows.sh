#!/usr/bin/env bash
# Builds the server for 64-bit Windows on Debian 12: build-windows/tarvo-server.exe (one static
# executable, no DLLs to ship) with build-windows/data/ beside it, the test programs, the zip
# build-windows/tarvo-server-windows-x64.zip and the installer build-windows/tarvo-server-setup-x64.exe.
#
#   scripts/build-windows.sh            (packages: only install what is needed; fails when it cannot)
#
# Installs what it needs (mingw-w64 with posix threads, Wine to run the tests, NSIS, zip; with sudo when
# not run as root) and cross-builds the libraries the server links from their Debian source packages
# into a cache outside the checkout ($TARVO_WINDOWS_CACHE, default ~/.cache/tarvo-server/windows), reused
# while the packages' versions and the recipe are unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${TARVO_WINDOWS_BUILD:-$ROOT/build-windows}
CACHE=${TARVO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvo-server/windows}
SOURCE_PACKAGES="glfw3 libstb imgui tinyxml oscpack alglib hidapi libltc googletest fmtlib spdlog nlohmann-json3 cpp-httplib qrencode"
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
step() { echo "== $* ($(date +%T))"; }

packages() {
  local wanted="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis zip unzip
                dpkg-dev xz-utils cmake make pkg-config xvfb xauth xdotool imagemagick python3"
  local missing=""
  for p in $wanted; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"; done
  # Source packages: a deb-src line for bookworm on the mirror the machine already uses.
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    local mirror
    mirror=$(grep -rhoE "^URIs: [^ ]+" /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 | cut -d" " -f2 || true)
    [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$mirror" | $sudo tee /etc/apt/sources.list.d/tarvo-bookworm-src.sources >/dev/null
    missing="$missing (sources)"
  fi
  if [ -n "$missing" ]; then
    step "installing:$missing"
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $wanted >/dev/null
  fi
}

# The cache key: the recipe and the versions apt offers of every source package.
deps_key() {
  {
    cat scripts/windows/deps.sh scripts/windows/toolchain.cmake
    x86_64-w64-mingw32-g++-posix --version | head -n 1
    for p in $SOURCE_PACKAGES; do echo "$p $(apt-cache showsrc "$p" 2>/dev/null | awk '/^Version:/{print $2}' | sort | tr '\n' ' ')"; done
  } | sha256sum | cut -c1-16
}

deps() {
  local key prefix work
  key=$(deps_key)
  prefix=$CACHE/deps-$key
  if [ -f "$prefix/.complete" ]; then
    step "Windows libraries from the cache ($prefix)"
  else
    step "cross-building the Windows libraries into $prefix (a few minutes, once)"
    work=$CACHE/work-$key
    rm -rf "$prefix" "$work"
    mkdir -p "$CACHE"
    scripts/windows/deps.sh "$prefix" "$work"
    touch "$prefix/.complete"
    rm -rf "$work"
    # Older caches: other keys.
    find "$CACHE" -maxdepth 1 -name 'deps-*' ! -name "deps-$key" -exec rm -rf {} +
  fi
  DEPS=$prefix
}

project() {
  step "building $BUILD"
  mkdir -p "$BUILD"
  cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/scripts/windows/toolchain.cmake" -DWIN_DEPS_PREFIX="$DEPS" \
    -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCHMARKS=OFF -DBUILD_TESTING=ON >"$BUILD/configure.log" 2>&1 ||
    { cat "$BUILD/configure.log"; exit 1; }
  cmake --build "$BUILD" -j"$(nproc)"
}

packages
[ "${1:-}" = packages ] && exit 0
deps
project
step "packaging"
scripts/windows/package.sh "$BUILD"
step "done: $BUILD/tarvo-server.exe"
