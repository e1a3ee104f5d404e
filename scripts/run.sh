#!/usr/bin/env bash
# The run command: installs what it needs, builds in release mode and starts
# brumo-server in its own working directory (default: ./run, or $BRUMO_WORKDIR).
# The server reads and writes Config/, IO/ and Logs/ relative to that folder.
# Without a display it runs on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/build.sh

WORKDIR=${BRUMO_WORKDIR:-$ROOT/run}
mkdir -p "$WORKDIR"
# The manuals that the Help and About views open from "documents".
mkdir -p "$WORKDIR/documents"
cp build-release/documents/*.pdf "$WORKDIR/documents/"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: running on the offscreen platform (see README to see the window with Xvfb)."
  export QT_QPA_PLATFORM=offscreen
fi
cd "$WORKDIR"
exec "$ROOT/build-release/app/brumo-server" "$@"
