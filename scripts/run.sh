#!/usr/bin/env bash
# Sets up the machine with what building and running the app need (the test
# tools are scripts/test.sh's), builds the app and its search helper, and
# starts it.
# Run it as your own user: the app keeps its data in your home folder, and the
# set-up step asks for sudo itself where it installs packages.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then
  if [ -n "${SUDO_USER:-}" ]; then
    # Under sudo the app would run as root with root's home and data folder.
    echo "run.sh: run it as $SUDO_USER, without sudo: bash scripts/run.sh (set-up asks for sudo where it needs it)" >&2
    exit 1
  fi
  echo "run.sh: running as root; Tidewell keeps its data in root's home folder" >&2
fi
bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the app needs: the program and the search helper it runs.
cmake --build build -j "$(nproc)" --target tidewell tidewell-find
exec ./build/tidewell "$@"
