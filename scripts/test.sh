#!/usr/bin/env bash
# Sets up, builds and runs every test. Tests that send or receive multicast, and the tests of the real
# executable, run in private network namespaces (each such test in one of its own, the real
# executable's also on a virtual display of its own, so that two tests run at once); where no namespace
# can be had they are skipped with a message, and nothing is ever sent to a real network. Then every
# fuzz target runs for a few seconds on its seed corpus and kept failures (scripts/fuzz.sh). Last, the
# Windows build and its tests under Wine (scripts/test-windows.sh).
#
# The Linux tests mostly wait on the programs they drive, so the fuzz targets and the Windows program
# are built meanwhile in the background at the lowest priority (logs in build/fuzz-build.log and
# build/windows-build.log); each stage prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
stage() { echo "== $1: $((SECONDS - t)) s (total $((SECONDS - start)) s)"; t=$SECONDS; }
t=$SECONDS
scripts/setup.sh
stage "setup"
scripts/build.sh
scripts/package-deb.sh >/dev/null  # the package's tests (tests/integration/test_package.py) check it
stage "Linux build and package"

rm -f build/background.status
(
  nice -n 19 env FUZZ_BUILD_ONLY=1 scripts/fuzz.sh all >build/fuzz-build.log 2>&1 || true
  nice -n 19 scripts/build-windows.sh >build/windows-build.log 2>&1 && echo 0 >build/background.status
) &
background=$!

status=0
if scripts/netns.sh true 2>/dev/null; then
  scripts/netns.sh xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir build --output-on-failure --timeout 300 -j2 || status=$?
else
  echo "SKIPPED: network and end-to-end tests (label netns): no private network namespace can be made here"
  echo "         (needs root or unprivileged user namespaces). Unit tests only."
  ctest --test-dir build --output-on-failure --timeout 300 -j2 -LE netns || status=$?
fi
stage "Linux tests"

wait $background || true
stage "rest of the background builds"
scripts/fuzz.sh all "${FUZZ_SECONDS:-5}" || status=$?
stage "fuzzing"

# The Windows build, tested under Wine (it prints SKIPPED where mingw-w64 and Wine cannot be installed).
# Built already in the background when that went well; otherwise built here, where its errors show.
if [ -f build/background.status ]; then
  SKIP_BUILD=1 scripts/test-windows.sh || status=$?
else
  scripts/test-windows.sh || status=$?
fi
stage "Windows"
exit $status
