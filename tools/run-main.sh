#!/usr/bin/env bash
# Sets up the machine, builds everything (which packs the RH-FUNX content file) and runs the main job:
# the demo song rendered through the engine into demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
"$BUILD_DIR/bin/qe" info "$BUILD_DIR/content/RH-FUNX.blob" | sed -n 1,8p
echo "== rendering content/demo/demo-song.events into demo.wav"
"$BUILD_DIR/bin/qe" render --content "$BUILD_DIR/content/RH-FUNX.blob" -o demo.wav \
  --events content/demo/demo-song.events 2>/dev/null
echo "demo.wav: $(du -h demo.wav | cut -f1), a minute of RH-FUNX grooves at 104 bpm"
