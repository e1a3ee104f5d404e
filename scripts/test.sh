#!/usr/bin/env bash
# The test command: installs what it needs, runs the lint checks
# (scripts/lint.sh: clang-format, qmllint, clang-tidy), builds with
# AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer on) and runs
# the whole suite with CTest; then runs every fuzz target for a short while (scripts/fuzz.sh), a
# short fault and soak run (scripts/soak.sh) and the threaded suites under
# ThreadSanitizer (scripts/tsan.sh). Any failure or sanitizer report fails the
# command.
#
# FUZZ_SECONDS (default 30 per target) and SOAK_MINUTES (default 2) set the
# lengths of the fuzz and soak runs; 0 skips them. TSAN=0 skips the
# ThreadSanitizer run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-asan}
BUILD_DIR="$BUILD_DIR" bash scripts/lint.sh

# ccache keys on paths relative to the checkout, so a fresh clone elsewhere
# on the same machine reuses earlier compilations.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true

cmake --preset asan -B "$BUILD_DIR"
if [ "$BUILD_DIR" = build-asan ]; then build=(--preset asan); else build=("$BUILD_DIR"); fi
cmake --build "${build[@]}" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export QT_QUICK_BACKEND=software
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600

# Every fuzz target, 30 s each (nine targets: 5 to 7 minutes with the build).
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
if [ "$FUZZ_SECONDS" != 0 ]; then
  bash scripts/fuzz.sh "$FUZZ_SECONDS"
fi
SOAK_MINUTES=${SOAK_MINUTES:-2}
if [ "$SOAK_MINUTES" != 0 ]; then
  BUILD_DIR="$BUILD_DIR" bash scripts/soak.sh "$SOAK_MINUTES"
fi

TSAN=${TSAN:-1}
if [ "$TSAN" != 0 ]; then
  bash scripts/tsan.sh
fi
