#!/usr/bin/env bash
# ThreadSanitizer build (clang) of the unit tests and of the real program, in build-tsan/, and a run
# of every test there, the tests of the real executable included, inside a private network namespace
# under a virtual display. Every report fails the run, except those the suppressions file
# scripts/tsan.supp names (third-party code only: the software OpenGL renderer under the test window).
#
#   scripts/tsan.sh            build and run every test
#   scripts/tsan.sh REGEX      only the tests whose names match (ctest -R)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

if ! command -v clang++ >/dev/null; then
  echo "SKIPPED: the ThreadSanitizer build needs clang++ (Debian package clang)"
  exit 0
fi
jobs=${TSAN_JOBS:-2}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DTARVO_BUILD_BENCHMARKS=OFF -DTARVO_TSAN=ON "${launcher[@]}" >/dev/null
cmake --build build-tsan -j"$jobs"

reports=$(pwd)/build-tsan/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
# Reports go to files (one per process, the copied servers' included) and are looked at afterwards:
# a server that reports still runs on, and its test checks what it checks.
export TSAN_OPTIONS="suppressions=$(pwd)/scripts/tsan.supp log_path=$reports/tsan second_deadlock_stack=1"

filter=()
[ $# -gt 0 ] && filter=(-R "$1")
status=0
if scripts/netns.sh true 2>/dev/null; then
  scripts/netns.sh xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir build-tsan --output-on-failure --timeout 900 "${filter[@]}" || status=$?
else
  echo "SKIPPED: network and end-to-end tests: no private network namespace can be made here"
  ctest --test-dir build-tsan --output-on-failure --timeout 900 -LE netns "${filter[@]}" || status=$?
fi

if compgen -G "$reports/tsan.*" >/dev/null; then
  echo "ThreadSanitizer reports:"
  for f in "$reports"/tsan.*; do echo "== $f"; head -60 "$f"; done
  exit 1
fi
[ $status -eq 0 ] && echo "ThreadSanitizer: no reports"
exit $status
