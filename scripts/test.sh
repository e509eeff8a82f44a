#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the unit tests;
# the tests of parsers, threads and the module host once more under
# AddressSanitizer and UndefinedBehaviorSanitizer (label "sanitize": only those
# executables and the libraries they need are built again, not the app, the
# benchmarks or the pages); then the page, end-to-end and fuzzing harnesses.
# Budget: under 45 minutes on 2 cores with a cold compiler cache
# (CCACHE_DISABLE=1 taskset -c 0,1 bash scripts/test.sh).
#
# Every step runs even when one before it failed, so one failure hides no
# other; each step prints its result and time, and the run ends with a table
# of them (naming the cases that failed in a test step) and a non-zero exit
# naming the steps that failed. A step that needs a build that failed is
# skipped, and says so (a harness in scripts/test.d that needs the build has
# a line "# needs: build").
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests || { echo "test: setting up the machine failed" >&2; exit 1; }

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR="$PWD"
jobs="$(nproc)"

# Unity builds (several sources of a target compiled as one) roughly halve a
# cold build; the top CMakeLists.txt lists the targets that cannot take it.
unity=-DCMAKE_UNITY_BUILD=ON

started=$SECONDS
clock() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
results=()
failed=()
declare -A status
# What a step adds to its line in the table (the cases that failed); a step
# sets it while it runs.
detail=""

# step NAME COMMAND...: runs the command as the step NAME and records how it went.
step() {
  local name="$1"
  shift
  local begun=$SECONDS
  detail=""
  echo "== $name (at $(clock $((begun - started))))"
  if "$@"; then
    status[$name]=passed
  else
    status[$name]=FAILED
    failed+=("$name")
  fi
  local took
  took="$(clock $((SECONDS - begun)))"
  results+=("$(printf '%-8s %7s  %s%s' "${status[$name]}" "$took" "$name" "${detail:+: $detail}")")
  echo "== $name: ${status[$name]} in $took${detail:+: $detail}"
}

# skip NAME NEEDED: records NAME as skipped because the step NEEDED failed.
skip() {
  echo "== $1: skipped, since $2 failed"
  status[$1]=skipped
  results+=("$(printf '%-8s %7s  %s (%s failed)' skipped - "$1" "$2")")
}

build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWELL_TESTS=ON "$unity" >/dev/null &&
    cmake --build build -j "$jobs"
}
# ctest_cases BUILD_DIR ARGS...: runs the cases in parallel. A case that
# fails only under the load of the parallel run fails the step like any
# other: those are the thread and timing races a busy machine is there to
# show. The failed cases are named in the table at the end. Arguments that
# select no case (a label nothing carries) fail the step too: it tested
# nothing.
ctest_cases() {
  local dir="$1"
  shift
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error "$@" && return 0
  local log="$dir/Testing/Temporary/LastTestsFailed.log" names=()
  # Its lines are "NUMBER:NAME"; a broken executable fails all its cases, so
  # the table names the first few.
  [ -s "$log" ] && mapfile -t names < <(cut -d: -f2- "$log")
  if ((${#names[@]} > 8)); then
    detail="${names[*]:0:8} and $((${#names[@]} - 8)) more"
  else
    detail="${names[*]}"
  fi
  return 1
}
unit_tests() { ctest_cases build; }
# Line tables only (-g1): a sanitizer report needs no more, and full debug
# information made a third of every compile.
sanitizer_build() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTIDEWELL_SANITIZE=ON -DTIDEWELL_APP=OFF -DTIDEWELL_TESTS=ON "$unity" >/dev/null &&
    cmake --build build-asan -j "$jobs" --target tidewell_sanitize
}
sanitizer_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest_cases build-asan -L sanitize
}

step build build
if [ "${status[build]}" = passed ]; then step "unit tests" unit_tests; else skip "unit tests" build; fi
step "sanitizer build" sanitizer_build
if [ "${status[sanitizer build]}" = passed ]; then
  step "sanitizer tests" sanitizer_tests
else
  skip "sanitizer tests" "sanitizer build"
fi

# Further harnesses (the layer check, pages in Chromium, the app under Xvfb,
# fuzzers) hook in here.
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  if [ "${status[build]}" != passed ] && grep -q '^# needs: build$' "$extra"; then
    skip "$extra" build
  else
    step "$extra" bash "$extra"
  fi
done

echo "== done in $(clock $((SECONDS - started)))"
printf '  %s\n' "${results[@]}"
if ((${#failed[@]})); then
  echo "test: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test: every step passed"
