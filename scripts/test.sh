#!/usr/bin/env bash
# Sets up, builds and runs every test. Tests that send or receive multicast, and the tests of the real
# executable, run inside a private network namespace under a virtual display; where no namespace can
# be had they are skipped with a message, and nothing is ever sent to a real network. Then every fuzz
# target runs for a few seconds on its seed corpus and kept failures (scripts/fuzz.sh). Last, the
# Windows build and its tests under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
scripts/package-deb.sh >/dev/null  # the package's tests (tests/integration/test_package.py) check it

status=0
if scripts/netns.sh true 2>/dev/null; then
  scripts/netns.sh xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir build --output-on-failure --timeout 300 || status=$?
else
  echo "SKIPPED: network and end-to-end tests (label netns): no private network namespace can be made here"
  echo "         (needs root or unprivileged user namespaces). Unit tests only."
  ctest --test-dir build --output-on-failure --timeout 300 -LE netns || status=$?
fi

scripts/fuzz.sh all "${FUZZ_SECONDS:-5}" || status=$?

# The Windows build, tested under Wine (it prints SKIPPED where mingw-w64 and Wine cannot be had).
scripts/test-windows.sh || status=$?
exit $status
