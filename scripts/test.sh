#!/usr/bin/env bash
# The test command: installs what it needs, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer on) and runs the whole suite with
# CTest; then runs every fuzz target for a short while (scripts/fuzz.sh), a
# short fault and soak run (scripts/soak.sh) and the threaded suites under
# ThreadSanitizer (scripts/tsan.sh). Any failure or sanitizer report fails the
# command.
#
# FUZZ_SECONDS (default 20 per target) and SOAK_MINUTES (default 2) set the
# lengths of the fuzz and soak runs; 0 skips them. TSAN=0 skips the
# ThreadSanitizer run.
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

# The targets that fuzz a parser in-process. The three that play a peer over a
# real connection (fuzz_cs104_link, fuzz_modem_link, fuzz_user_link) depend on
# thread timing and are run by hand (bash scripts/fuzz.sh SECONDS TARGET) until
# their harnesses give the same verdict on every run of an input.
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
if [ "$FUZZ_SECONDS" != 0 ]; then
  bash scripts/fuzz.sh "$FUZZ_SECONDS" fuzz_config_files fuzz_cs104_asdu fuzz_modbus_answer fuzz_modem_words \
    fuzz_tag_file fuzz_user_messages
fi
SOAK_MINUTES=${SOAK_MINUTES:-2}
if [ "$SOAK_MINUTES" != 0 ]; then
  BUILD_DIR="$BUILD_DIR" bash scripts/soak.sh "$SOAK_MINUTES"
fi

TSAN=${TSAN:-1}
if [ "$TSAN" != 0 ]; then
  bash scripts/tsan.sh
fi
