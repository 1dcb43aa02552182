#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job on the bundled example content.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
echo "== qe text content/examples/drum-kit.txt"
"$BUILD_DIR/bin/qe" text content/examples/drum-kit.txt
