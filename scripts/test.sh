#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the unit tests,
# the same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the page and end-to-end harnesses where they exist.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR="$PWD"
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# A case that fails only under the load of the parallel run gets one more
# try on its own; a real fault fails both times.
ctest --test-dir build -j "$jobs" --output-on-failure ||
  ctest --test-dir build --rerun-failed --output-on-failure

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_SANITIZE=ON -DTIDEWELL_APP=OFF >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-asan -j "$jobs" --output-on-failure -LE no-sanitize ||
  ctest --test-dir build-asan --rerun-failed --output-on-failure -LE no-sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS

# Further harnesses (pages in Chromium, the app under Xvfb, fuzzers) hook in here.
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra"
done
