#!/usr/bin/env bash
# Builds the engine and its tests with the thread sanitizer in build-tsan/ and runs the tests whose
# work crosses threads: the disk streaming server, notes that wait for their preload region, preload
# sharing between instances, samples removed while the disk thread reads them, and the facade rendering
# on an audio thread while the message thread rebuilds the instrument. With PLUGIN=1 it also builds the
# plug-in (JUCE with the sanitizer: much longer) and runs its real-time check, processBlock on an audio
# thread of its own, the host notifications that the message thread sends of changes made on the audio
# thread, and content swapped in while an audio thread renders and a host thread automates.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
PLUGIN=${PLUGIN:-0}
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQE_SANITIZE=thread \
    -DQE_BUILD_BENCH=OFF -DQE_BUILD_PLUGIN=$([ "$PLUGIN" = 1 ] && echo ON || echo OFF)
fi
TARGETS=(qe_tests)
[ "$PLUGIN" = 1 ] && TARGETS+=(rhfunx_plugin_tests)
cmake --build build-tsan --target "${TARGETS[@]}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
build-tsan/tests/qe_tests \
  --gtest_filter='DiskStreamServer*:StreamBuffer*:SharedPreload*:FirstNotes*:ContentFacade*:FacadeQueries.ZonesRemoved*:ThreadedFacade*:Facade.StructuralWrites*'
if [ "$PLUGIN" = 1 ]; then
  (cd build-tsan/tests/plugin && RHFUNX_HOME="$PWD/home" ./rhfunx_plugin_tests --gtest_filter='Realtime*:ProcessorOutput*:ProcessorHost*:ContentSwap.Swaps*')
fi
echo "tsan.sh: no data race reported"
