#!/usr/bin/env bash
# Installs what is missing, then configures the release build in build/ and builds TARGETS (default
# rhfunx-product: the plug-ins, the tools and the content; rhfunx-tests adds every test program). The
# build installs for the user: plug-ins into ~/.lv2 and ~/.vst3, the rest below ~/.local.
# Usage: tools/build.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$HOME/.local" -DQE_USER_INSTALL=ON
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(rhfunx-product)
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${targets[@]}"
