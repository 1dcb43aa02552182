#!/usr/bin/env bash
# Installs what is missing, then configures and builds the release build in build/. The build installs
# for the user: plug-ins into ~/.lv2 and ~/.vst3, the rest below ~/.local.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$HOME/.local" -DQE_USER_INSTALL=ON
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
