#!/usr/bin/env bash
# Sets up the machine, builds the product and every test program and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh rhfunx-tests
BUILD_DIR=${BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 600
