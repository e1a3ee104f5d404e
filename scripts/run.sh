#!/usr/bin/env bash
# The run command: installs what it needs, builds in release mode and starts
# brumo-server in its own working directory (default: ./run, or $BRUMO_WORKDIR).
# The server reads and writes Config/, IO/ and Logs/ relative to that folder.
# Without a display the server runs headless by itself (no window).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/build.sh

WORKDIR=${BRUMO_WORKDIR:-$ROOT/run}
# First run: a demo working directory (prints the demo user's password once).
if [ ! -e "$WORKDIR/Config" ]; then
  /usr/bin/python3 scripts/demo-setup.py "$WORKDIR"
fi
mkdir -p "$WORKDIR"
# The manuals that the Help and About views open from "documents".
mkdir -p "$WORKDIR/documents"
cp build-release/documents/*.pdf "$WORKDIR/documents/"
# A demo directory gets its emulated modem, stopped when the server exits.
if [ -f "$WORKDIR/demo/modem.json" ]; then
  mapfile -t EMULATOR_ARGS < <(/usr/bin/python3 scripts/demo-setup.py --emulator-args "$WORKDIR")
  "$ROOT/build-release/tools/modem-emulator/brumo-modem-emulator" "${EMULATOR_ARGS[@]}" \
    2>"$WORKDIR/demo/emulator.log" </dev/null &
  EMULATOR_PID=$!
  trap 'kill "$EMULATOR_PID" 2>/dev/null || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  echo "Modem emulator started (log: $WORKDIR/demo/emulator.log)."
fi
cd "$WORKDIR"
if [ -n "${EMULATOR_PID:-}" ]; then
  "$ROOT/build-release/app/brumo-server" "$@"
else
  exec "$ROOT/build-release/app/brumo-server" "$@"
fi
