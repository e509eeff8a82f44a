#!/usr/bin/env bash
# Installs every system and npm package the project needs on a fresh Debian 12
# machine. Safe to run again: it only installs what is missing and is quiet
# when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libtomlplusplus-dev libplist-dev zlib1g-dev libwebp-dev libssl-dev
  libtbb-dev libasio-dev libicu-dev libsystemd-dev librust-blake3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libpoppler-glib-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libx11-dev libxss-dev libxrandr-dev libxtst-dev libcairo2-dev libpango1.0-dev
  xvfb xauth xdotool xcompmgr openbox dbus-x11 webkit2gtk-driver chromium
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xclip
  weston xwayland
  fonts-noto-color-emoji fonts-noto-cjk fonts-dejavu-core
  curl ca-certificates b3sum webp unzip
  python3-dbusmock pulseaudio pulseaudio-utils
  stress-ng
  desktop-file-utils shared-mime-info gtk-update-icon-cache
)

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js and npm come with the machine image; Debian's own nodejs conflicts
# with it, so only fall back to Debian's when there is none at all.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# Page tooling (esbuild, intl-messageformat, playwright-core) from the lock file.
if [ -f app/ui/package-lock.json ]; then
  if [ ! -d app/ui/node_modules ] || [ app/ui/package-lock.json -nt app/ui/node_modules/.package-lock.json ]; then
    (cd app/ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
