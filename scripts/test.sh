#!/usr/bin/env bash
# The test command: installs what it needs, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole suite with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# ccache keys on paths relative to the checkout, so a fresh clone elsewhere
# on the same machine reuses earlier compilations.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true

BUILD_DIR=${BUILD_DIR:-build-asan}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRUMO_SANITIZE=ON
cmake --build "$BUILD_DIR" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export QT_QUICK_BACKEND=software
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600
