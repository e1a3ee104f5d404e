#!/usr/bin/env bash
# Load benchmark (not part of the test command): builds the server and its
# tools in release mode (the preset "release" in build-release/, as
# scripts/build.sh does) and runs bench/load, which prints one JSON line per
# measurement. Arguments go to the benchmark, for example:
#
#   bash scripts/bench.sh                          # everything (a few minutes)
#   bash scripts/bench.sh --modems 200,2000 --only modems
#
# docs/performance.md explains the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target brumo-server brumo-modem-emulator brumo-client >/dev/null
# Thousands of modems: a descriptor and a thread each, on both sides.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
exec build-release/bench/load/load \
  --server build-release/app/brumo-server \
  --emulator build-release/tools/modem-emulator/brumo-modem-emulator \
  --client build-release/tools/client/brumo-client "$@"
