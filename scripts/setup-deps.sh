#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages.
# Does nothing when they are all present. Runs as root or through sudo.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  googletest libgtest-dev
  zlib1g-dev
  sdcc
  libsdl2-dev
  libimgui-dev
  libstb-dev
  libgles-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
  xvfb xauth
  clang libclang-rt-14-dev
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

echo "[setup] installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
