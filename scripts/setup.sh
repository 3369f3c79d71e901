#!/usr/bin/env bash
# Installs every system and npm package the build and the tests need on a
# fresh Debian 12 machine. Safe to run again: it only installs what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

apt_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libbrotli-dev libsodium-dev libicu-dev libopus-dev
  libsecret-1-dev gnome-keyring dbus
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth webkit2gtk-driver xdotool x11-utils
  libxcb1-dev libxcb-randr0-dev libxcb-shape0-dev libxcb-xinput-dev
  libxcb-xfixes0-dev libxcb-xtest0-dev xclip
  libx11-dev libxi-dev python3-xlib
  libatspi2.0-dev at-spi2-core
  chromium
  pulseaudio pulseaudio-utils libpulse-dev espeak-ng sox
  libsecret-tools
  minisign libarchive-dev
)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from Debian or from another packager; only install Debian's
# when no node is on the PATH at all.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages (the front end, the end-to-end tests, the MCP test peers):
# installed from their lock files, and again only when a lock file changed.
for dir in frontend tests/e2e tests/peers/mcp; do
  [ -f "$here/$dir/package-lock.json" ] || continue
  cd "$here/$dir"
  stamp=node_modules/.corvolin-lock
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
    mkdir -p node_modules && cp package-lock.json "$stamp"
  fi
done
