#!/usr/bin/env bash
# Builds the Debian package dist/brumo-server_<version>_amd64.deb from a
# release build (build-release/, as scripts/build.sh makes it); its library
# dependencies come from dpkg-shlibdeps. With --install it is then installed
# with apt-get (as root or through sudo), which also creates the system user
# and enables the service (see the README, "Install as a service").
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

INSTALL=0
for arg in "$@"; do
  case "$arg" in
    --install) INSTALL=1 ;;
    *) echo "usage: bash scripts/package.sh [--install]" >&2; exit 2 ;;
  esac
done

bash scripts/build.sh
mkdir -p dist
cpack --config build-release/CPackConfig.cmake -B "$ROOT/dist"
rm -rf dist/_CPack_Packages
DEB=$(ls -t dist/brumo-server_*_amd64.deb | head -1)
echo "Package: $DEB"

if [ "$INSTALL" = 1 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get install -y "$ROOT/$DEB"
fi
