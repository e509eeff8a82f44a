#!/usr/bin/env bash
# Installs the system and npm packages the project needs on a fresh Debian 12
# machine: what building and running the app need (scripts/run.sh), and with
# --tests also what the tests need (scripts/test.sh): GoogleTest and Google
# Benchmark, the X servers, browsers, compositors, audio and load tools the
# end-to-end runs drive, and the fuzzing compiler. Safe to run again: it only
# installs what is missing and is quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

app_packages=(
  build-essential cmake ninja-build ccache pkg-config
  nlohmann-json3-dev libtomlplusplus-dev libplist-dev zlib1g-dev libwebp-dev libssl-dev
  libtbb-dev libasio-dev libicu-dev libsystemd-dev librust-blake3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libpoppler-glib-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libx11-dev libxss-dev libxrandr-dev libcairo2-dev libpango1.0-dev
  fonts-noto-color-emoji fonts-noto-cjk fonts-dejavu-core
  curl ca-certificates
  desktop-file-utils shared-mime-info gtk-update-icon-cache
)
test_packages=(
  git clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev
  xvfb xauth xdotool xcompmgr openbox dbus-x11 webkit2gtk-driver chromium
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xclip
  weston xwayland
  b3sum webp unzip
  python3-dbusmock python3-gi pulseaudio pulseaudio-utils
  stress-ng
)

packages=("${app_packages[@]}")
case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *) echo "setup: unknown argument $1 (--tests adds what the tests need)" >&2; exit 2 ;;
esac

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
