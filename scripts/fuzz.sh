#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UBSan) into build-fuzz/ and runs them.
#
#   scripts/fuzz.sh                   every target for 5 seconds
#   scripts/fuzz.sh TARGET [SECONDS]  one target (settings, lens_map, serial_stream, destination, ...)
#   scripts/fuzz.sh all SECONDS       every target, each for SECONDS
#   FUZZ_RUNS=N scripts/fuzz.sh ...   stop each target after N inputs instead of after the time
#   FUZZ_BUILD_ONLY=1 scripts/fuzz.sh  only build the targets
#   FUZZ_JOBS=N scripts/fuzz.sh ...   build with N jobs and fuzz N targets at once (default 2)
#
# Each run starts from the seed corpus fuzz/corpus/TARGET and the kept failures fuzz/regressions/TARGET
# (which are run first, one by one, and must pass). New interesting inputs go to
# build-fuzz/corpus/TARGET, never into the repository; a crash is written to build-fuzz/crashes/ and
# fails the script: add it to fuzz/regressions/TARGET once it is mended.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-5}
jobs=${FUZZ_JOBS:-2}

if ! command -v clang++ >/dev/null; then
  echo "SKIPPED: fuzzing needs clang++ (Debian package clang)"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "SKIPPED: clang's fuzzer runtime is not available (Debian package libclang-rt-dev)"
  exit 0
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DTARVO_BUILD_BENCHMARKS=OFF -DTARVO_FUZZ=ON "${launcher[@]}" >/dev/null

if [ "$target" = all ]; then
  targets=()
  for f in fuzz/*_fuzz.cpp; do n=$(basename "$f" _fuzz.cpp); targets+=("$n"); done
else
  targets=("$target")
fi
names=()
for t in "${targets[@]}"; do names+=("${t//_/-}-fuzz"); done
cmake --build build-fuzz -j"$jobs" --target "${names[@]}"
[ -z "${FUZZ_BUILD_ONLY:-}" ] || exit 0

# Targets that load settings add output destinations, whose host names a background thread looks up:
# run them where no lookup or datagram can leave the machine, in a private network namespace when one
# can be made (as the tests do).
isolate=()
if scripts/netns.sh true 2>/dev/null; then isolate=(scripts/netns.sh); fi

mkdir -p build-fuzz/crashes

# One target: its kept failures, then fuzzing; what it has to say goes to build-fuzz/TARGET.report.
fuzz_one() {
  local t=$1
  local exe=build-fuzz/fuzz/${t//_/-}-fuzz
  local seeds=fuzz/corpus/$t
  local kept=fuzz/regressions/$t
  local work=build-fuzz/corpus/$t
  mkdir -p "$work"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix=build-fuzz/crashes/"$t"-)
  [ -f "fuzz/$t.dict" ] && options+=(-dict="fuzz/$t.dict")
  [ -n "${FUZZ_RUNS:-}" ] && options+=(-runs="$FUZZ_RUNS")
  if [ -d "$kept" ] && [ -n "$(ls -A "$kept")" ]; then
    echo "== $t: kept failures"
    if ! "${isolate[@]}" "$exe" -runs=0 "$kept"/* >"build-fuzz/$t-regressions.log" 2>&1; then
      echo "FAILED: $t on a kept failure"; tail -40 "build-fuzz/$t-regressions.log"; return 1
    fi
  fi
  echo "== $t: fuzzing for ${seconds} s"
  if ! "${isolate[@]}" "$exe" "${options[@]}" "$work" "$seeds" >"build-fuzz/$t.log" 2>&1; then
    echo "FAILED: $t found a failure (build-fuzz/$t.log, input in build-fuzz/crashes/)"
    tail -60 "build-fuzz/$t.log"
    return 1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "build-fuzz/$t.log" | sed "s/^/   /"
}

# FUZZ_JOBS targets at once (each fuzzes on one core); their reports in the targets' order.
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  ( if fuzz_one "$t" >"build-fuzz/$t.report" 2>&1; then rm -f "build-fuzz/$t.failed"; else touch "build-fuzz/$t.failed"; fi ) &
  running=$((running + 1))
done
wait
status=0
for t in "${targets[@]}"; do
  cat "build-fuzz/$t.report"
  [ ! -e "build-fuzz/$t.failed" ] || status=1
done
exit $status
