#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# The one list of dependencies; safe to run again (installs only what is missing).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev qtdeclarative5-dev libqt5websockets5-dev qtquickcontrols2-5-dev
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
  qml-module-qtquick-templates2 qml-module-qtquick-layouts qml-module-qtqml-models2
  qml-module-qttest qml-module-qtquick-dialogs qml-module-qt-labs-platform
  qml-module-qtgraphicaleffects qttranslations5-l10n
  python3 python3-pycryptodome python3-scapy
  tshark wireshark-common
  fonts-dejavu-core
  xvfb xauth
  libsystemd-dev systemd
  dpkg-dev file
  clang libclang-rt-14-dev llvm
  clang-tidy clang-format qtdeclarative5-dev-tools
  openssl libssl3 libssl-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
