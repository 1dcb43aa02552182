#!/usr/bin/env bash
# Builds a fuzz target (TARGET=description, the default, TARGET=script, TARGET=sample, TARGET=codec,
# TARGET=content or TARGET=state, the plug-in's host state and preset files, which needs JUCE) with clang
# (libFuzzer + ASan + UBSan) in build-fuzz/ and runs it for the given number of seconds (default 600) on a
# copy of the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-600}
TARGET=${TARGET:-description}
JOBS=${JOBS:-1}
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
CORPUS=build-fuzz/corpus-$TARGET
mkdir -p "$CORPUS"
if [ "$TARGET" = script ]; then
  cp -n bench/fuzz/script-corpus/* "$CORPUS"/ 2>/dev/null || true
elif [ "$TARGET" = sample ]; then
  cp -n bench/fuzz/sample-corpus/* "$CORPUS"/ 2>/dev/null || true
elif [ "$TARGET" = codec ]; then
  cp -n bench/fuzz/codec-corpus/* "$CORPUS"/ 2>/dev/null || true
elif [ "$TARGET" = content ]; then
  cp -n bench/fuzz/content-corpus/* "$CORPUS"/ 2>/dev/null || true
elif [ "$TARGET" = state ]; then
  cp -n bench/fuzz/state-corpus/* "$CORPUS"/ 2>/dev/null || true
else
  cp -n bench/fuzz/corpus/* content/examples/* "$CORPUS"/ 2>/dev/null || true
fi
# Run inside build-fuzz: with JOBS > 1 libFuzzer writes one fuzz-N.log per job into the working folder.
cd build-fuzz
PARALLEL=()
if [ "$JOBS" -gt 1 ]; then
  PARALLEL=(-jobs="$JOBS" -workers="$JOBS")
fi
DICT=()
if [ -f "../bench/fuzz/$TARGET.dict" ]; then
  DICT=(-dict="../bench/fuzz/$TARGET.dict")
fi
"bench/fuzz/${TARGET}_fuzz" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 \
  "${DICT[@]}" "${PARALLEL[@]}" -print_final_stats=1 "corpus-$TARGET"
