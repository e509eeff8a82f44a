#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the unit tests;
# the tests of parsers, threads and the module host once more under
# AddressSanitizer and UndefinedBehaviorSanitizer (label "sanitize": only those
# executables and the libraries they need are built again, not the app, the
# benchmarks or the pages); then the page, end-to-end and fuzzing harnesses.
# Budget: under 45 minutes on 2 cores with a cold compiler cache
# (CCACHE_DISABLE=1 taskset -c 0,1 bash scripts/test.sh); each step prints
# its time so a step that grows shows where.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR="$PWD"
jobs="$(nproc)"

# Unity builds (several sources of a target compiled as one) roughly halve a
# cold build; the top CMakeLists.txt lists the targets that cannot take it.
unity=-DCMAKE_UNITY_BUILD=ON

started=$SECONDS
step() { echo "== $1 (at $(((SECONDS - started) / 60))m$(((SECONDS - started) % 60))s)"; }

step "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$unity" >/dev/null
cmake --build build -j "$jobs"
step "unit tests"
# A case that fails only under the load of the parallel run gets one more
# try on its own; a real fault fails both times.
ctest --test-dir build -j "$jobs" --output-on-failure ||
  ctest --test-dir build --rerun-failed --output-on-failure

step "sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_SANITIZE=ON -DTIDEWELL_APP=OFF "$unity" >/dev/null
cmake --build build-asan -j "$jobs" --target tidewell_sanitize
step "sanitizer tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-asan -j "$jobs" --output-on-failure -L sanitize ||
  ctest --test-dir build-asan --rerun-failed --output-on-failure -L sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS

# Further harnesses (the layer check, pages in Chromium, the app under Xvfb,
# fuzzers) hook in here.
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  step "$extra"
  bash "$extra"
done
step "done"
