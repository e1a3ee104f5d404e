#!/usr/bin/env bash
# Fault and soak run: brumo-server with 200 emulated modems (some faulty, some
# dropping and reconnecting), looping client sessions and IEC 104 masters,
# its memory, threads and descriptors sampled throughout (scripts/soak.py).
#
#   scripts/soak.sh [MINUTES]      (default 2)
#
# Uses the binaries of $BUILD_DIR (default build-asan, as the test command
# builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES=${1:-2}
BUILD_DIR=${BUILD_DIR:-build-asan}
for b in app/brumo-server tools/modem-emulator/brumo-modem-emulator tools/client/brumo-client; do
  if [ ! -x "$BUILD_DIR/$b" ]; then
    echo "soak: $BUILD_DIR/$b is not built (run scripts/test.sh or cmake --build $BUILD_DIR)" >&2
    exit 2
  fi
done
exec /usr/bin/python3 scripts/soak.py --minutes "$MINUTES" \
  --server "$BUILD_DIR/app/brumo-server" \
  --emulator "$BUILD_DIR/tools/modem-emulator/brumo-modem-emulator" \
  --client "$BUILD_DIR/tools/client/brumo-client"
