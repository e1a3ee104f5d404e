#!/usr/bin/env bash
# Release build of the server and its tools into build-release/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRUMO_BUILD_TESTS=OFF
cmake --build build-release -j "$(nproc)"
