#!/usr/bin/env bash
# Sets up, builds and starts the server in a private network namespace (see scripts/netns.sh), so a
# first try cannot flood a studio network. To serve a real network, start build/tarvo-server itself.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the server on a virtual one (xvfb-run)."
  exec scripts/netns.sh xvfb-run -a -s "-screen 0 1600x1000x24" build/tarvo-server
fi
exec scripts/netns.sh build/tarvo-server
