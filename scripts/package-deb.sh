#!/usr/bin/env bash
# Builds the Debian package into build/: build/tarvo-server_<version>_<arch>.deb (run-time dependencies
# found by dpkg-shlibdeps). Install it with: sudo apt install ./build/tarvo-server_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
rm -f tarvo-server_*.deb
cpack --config CPackConfig.cmake >/dev/null 2>cpack.log || { cat cpack.log >&2; exit 1; }
ls tarvo-server_*.deb
