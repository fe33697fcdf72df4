#!/usr/bin/env bash
# Installs the Debian packages the server, its tests and its benchmarks need. Quick when all are there.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  # libraries
  libimgui-dev libstb-dev libglfw3-dev libgl-dev nlohmann-json3-dev libtinyxml-dev liboscpack-dev
  libalglib-dev libhidapi-dev libserialport-dev libspdlog-dev libltc-dev libasound2-dev
  libcpp-httplib-dev libqrencode-dev
  # font shown by the window (optional at run time)
  fonts-roboto-unhinted
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-jsonschema python3-xlib twm
  xvfb xauth xdotool x11-utils imagemagick iproute2 util-linux libgl1-mesa-dri curl
  # the web page in a real browser
  chromium chromium-driver python3-selenium
  # the Debian package (scripts/package-deb.sh) and its checks
  dpkg-dev lintian systemd
  # fuzzing and ThreadSanitizer builds (scripts/fuzz.sh, scripts/tsan.sh)
  clang libclang-rt-dev ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
