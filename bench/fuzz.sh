#!/usr/bin/env bash
# Builds a fuzz target (TARGET=description, the default, TARGET=script, TARGET=sample, TARGET=codec,
# TARGET=content or TARGET=state, the plug-in's host state and preset files, which needs JUCE) with clang
# (libFuzzer + ASan + UBSan, every report fatal) in build-fuzz/ and runs it for the given number of
# seconds (default 600).
#
# Each target keeps its corpus in bench/fuzz/corpus/TARGET: a run starts from it, and afterwards what
# the run found is merged back (libFuzzer's -merge=1, so the folder stays minimal: only inputs that add
# coverage). A run that finds anything (a crash, a sanitizer report, a leak, a timeout, running out of
# memory) stops at once, leaves the input in build-fuzz/ and makes this script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-600}
TARGET=${TARGET:-description}
JOBS=${JOBS:-1}
case "$TARGET" in
  description|script|sample|codec|content|state) ;;
  *) echo "fuzz.sh: unknown TARGET=$TARGET" >&2; exit 2 ;;
esac
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "ok installed"; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq clang libclang-rt-14-dev
fi
tools/setup.sh
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQE_FUZZ=ON \
    -DQE_BUILD_TESTS=OFF -DQE_BUILD_TOOLS=OFF -DQE_BUILD_BENCH=OFF
fi
cmake --build build-fuzz --target "${TARGET}_fuzz"

KEPT=bench/fuzz/corpus/$TARGET
WORK=build-fuzz/corpus-$TARGET
FINDINGS=build-fuzz/findings-$TARGET
mkdir -p "$KEPT" "$WORK" "$FINDINGS"
cp -n "$KEPT"/* "$WORK"/ 2>/dev/null || true
rm -f "$FINDINGS"/*

# Every sanitizer report ends the run (the build makes undefined behaviour fatal as well).
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:abort_on_error=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
DICT=()
if [ -f "bench/fuzz/$TARGET.dict" ]; then
  DICT=(-dict="bench/fuzz/$TARGET.dict")
fi
PARALLEL=()
if [ "$JOBS" -gt 1 ]; then
  PARALLEL=(-jobs="$JOBS" -workers="$JOBS")
fi
status=0
# Run inside the findings folder: libFuzzer writes crash-*, leak-*, timeout-* and oom-* files (and with
# JOBS > 1 one fuzz-N.log per job) into its working folder.
(cd "$FINDINGS" && "../bench/fuzz/${TARGET}_fuzz" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 \
  "${DICT[@]/#-dict=/-dict=../../}" "${PARALLEL[@]}" -print_final_stats=1 "../corpus-$TARGET") || status=$?

found=$(ls "$FINDINGS" 2>/dev/null | grep -E '^(crash|leak|timeout|oom|slow-unit)-' || true)
if [ "$status" -ne 0 ] || [ -n "$found" ]; then
  echo "fuzz.sh: the $TARGET target found a fault (exit status $status):" >&2
  for f in $found; do echo "  $FINDINGS/$f" >&2; done
  exit 1
fi

# What this run found joins the kept corpus, minimised: the merged folder replaces the kept one.
MERGED=build-fuzz/merged-$TARGET
rm -rf "$MERGED"
mkdir -p "$MERGED"
"build-fuzz/bench/fuzz/${TARGET}_fuzz" -merge=1 "$MERGED" "$KEPT" "$WORK" >"build-fuzz/merge-$TARGET.log" 2>&1
rm -rf "$KEPT"
mv "$MERGED" "$KEPT"
echo "fuzz.sh: $TARGET ran ${SECONDS_TO_RUN} s clean; bench/fuzz/corpus/$TARGET holds $(ls "$KEPT" | wc -l) inputs" \
  "($(grep -o 'MERGE-OUTER: [0-9]* new files with [0-9]* new features' "build-fuzz/merge-$TARGET.log" | tail -1 || true))"
