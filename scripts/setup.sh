#!/usr/bin/env bash
# Installs what building, running and testing Veltrano needs on Debian 12, and nothing that is already there.
# Safe to run again: apt-get runs only when a package is missing, npm only when the lockfile changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libboost1.81-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libsodium-dev libspdlog-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libegl-dev libpng-dev libx11-dev xvfb xauth xdotool x11-utils imagemagick
  fonts-dejavu-core xdg-utils openssl iproute2 util-linux procps ca-certificates curl
)
# Node.js may come from another source that bundles npm; only ask Debian for it when npm is missing.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f tests/package.json ]; then
  stamp=tests/node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s tests/package-lock.json "$stamp"; then
    (cd tests && npm ci --no-audit --no-fund --loglevel=error)
    cp tests/package-lock.json "$stamp"
  fi
fi
