#!/usr/bin/env bash
# Sets up, builds and starts the server in a private network namespace (see scripts/netns.sh), so a
# first try cannot flood a studio network. To serve a real network, start build/tarvo-server itself.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the server without its window (--headless), with a status line every 2 s."
  echo "Its files: build/data (settings.xml, lensmaps/, logs/). Ctrl-C ends it."
  exec scripts/netns.sh build/tarvo-server --headless --status
fi
exec scripts/netns.sh build/tarvo-server
