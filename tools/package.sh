#!/usr/bin/env bash
# Builds the Debian package of RH-FUNX: a release build in build-package/ for the prefix /usr (the
# plug-ins, the tools and the content; no tests), packed by CPack into
# build-package/package/rh-funx_VERSION_ARCH.deb. Install it with
#   sudo apt-get install ./build-package/package/rh-funx_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
BUILD_DIR=${PACKAGE_BUILD_DIR:-build-package}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DQE_BUILD_TESTS=OFF -DQE_BUILD_BENCH=OFF
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target rhfunx-product
rm -f "$BUILD_DIR"/package/*.deb
cpack --config "$BUILD_DIR/CPackConfig.cmake" > "$BUILD_DIR/package.log"
echo "package: $(ls "$BUILD_DIR"/package/*.deb)"
