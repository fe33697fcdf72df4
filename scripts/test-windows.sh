#!/usr/bin/env bash
# The Windows build under Wine: builds it (scripts/build-windows.sh), then, inside a private network
# namespace on a virtual display, with a Wine prefix and wineserver of its own:
#   1. the unit tests through ctest (each test program runs whole under Wine, once);
#   2. the real tarvo-server.exe (tests/windows/test_windows_exe.py): headless streams as the Linux build
#      does, a pseudo-terminal as a COM port reaches every output, settings.xml in CR LF, Ctrl+C and the
#      window's Escape end it with status 0, a simulated log-off (wineboot --end-session) closes the take;
#   3. the zip and the installer (tests/windows/test_windows_package.py);
#   4. names beyond ASCII in the data folder, slate, camera and lens map (tests/windows/test_windows_names.py);
#   5. LTC through WASAPI and Wine's ALSA driver from the Linux test rig (tests/windows/test_windows_ltc.py).
# Needs the Linux build in build/ (scripts/build.sh) for the comparison in 2 and the LTC rig in 5.
#
#   scripts/test-windows.sh            (SKIP_BUILD=1: test what build-windows/ holds)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${TARVO_WINDOWS_BUILD:-$ROOT/build-windows}
export WINEPREFIX=$BUILD/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# The tests, run inside the namespace (this script again, with --inside).
inside() {
  # Wine's services started once with their output on /dev/null (they would otherwise hold the pipe of
  # the first test's output open), and a wineserver that stays up between the tests.
  wineboot -i >/dev/null 2>&1 </dev/null
  wineserver -w
  wineserver -p
  wineboot >/dev/null 2>&1 </dev/null
  local status=0 t=$SECONDS
  ctest --test-dir "$BUILD" --output-on-failure --timeout 300 -j2 || status=1
  echo "== Windows unit tests: $((SECONDS - t)) s"; t=$SECONDS
  /usr/bin/python3 tests/windows/test_windows_exe.py --build-dir "$BUILD" --linux-build-dir "$ROOT/build" || status=1
  echo "== Windows executable tests: $((SECONDS - t)) s"; t=$SECONDS
  /usr/bin/python3 tests/windows/test_windows_package.py --build-dir "$BUILD" || status=1
  echo "== Windows package tests: $((SECONDS - t)) s"; t=$SECONDS
  /usr/bin/python3 tests/windows/test_windows_names.py --build-dir "$BUILD" || status=1
  echo "== Windows names tests: $((SECONDS - t)) s"; t=$SECONDS
  /usr/bin/python3 tests/windows/test_windows_ltc.py --build-dir "$BUILD" --linux-build-dir "$ROOT/build" || status=1
  echo "== Windows LTC tests: $((SECONDS - t)) s"
  wineserver -k || true
  return $status
}
if [ "${1:-}" = --inside ]; then
  inside
  exit $?
fi

start=$SECONDS
if ! scripts/build-windows.sh packages; then
  echo "SKIPPED: the Windows build and its tests under Wine: mingw-w64 and Wine could not be installed here"
  exit 0
fi
[ -n "${SKIP_BUILD:-}" ] || scripts/build-windows.sh
echo "== Windows build ready after $((SECONDS - start)) s"

if ! scripts/netns.sh true 2>/dev/null; then
  echo "SKIPPED: Windows tests under Wine: no private network namespace can be made here"
  exit 0
fi

# A fresh prefix each run (about 15 s): nothing of an earlier run's registry or drive_c is left over.
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
status=0
scripts/netns.sh xvfb-run -a -s "-screen 0 1600x1000x24" "$ROOT/scripts/test-windows.sh" --inside || status=$?
echo "== Windows stage: $((SECONDS - start)) s, status $status"
exit $status
