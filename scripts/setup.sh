#!/usr/bin/env bash
# Installs everything the program, its tests and its demo need on Debian 12.
# Idempotent: a second run installs nothing new and only refreshes node_modules
# when package-lock.json changed.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  # host
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qtkeychain-qt6-dev
  libgl-dev nlohmann-json3-dev libsodium-dev brotli libbrotli-dev libarchive-dev
  libcurl4-openssl-dev zlib1g-dev
  # replacement cloud service
  libcpp-httplib-dev
  # printing (CUPS backend and its real-printer tests)
  cups cups-client cups-bsd printer-driver-cups-pdf
  # desktop session for whole-program tests and the demo
  xvfb xauth x11-utils trayer xdotool dbus dbus-x11 gnome-keyring libsecret-tools libglib2.0-bin
  # page tests, update signing in tests
  chromium minisign
  # misc tools the scripts use
  curl openssl procps psmisc iproute2
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages for the page build and the page and whole-program tests.
if [ -f package-lock.json ]; then
  stamp=node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json "$stamp"
  fi
fi
echo "setup: done"
