#!/usr/bin/env bash
# Release build of the server and its tools into build-release/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
cmake --preset release
cmake --build --preset release -j "$(nproc)"
