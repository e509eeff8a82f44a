#!/usr/bin/env bash
# Runs the page suite and the end-to-end files again and again while the
# machine is kept busy, and counts the failures of each test: a test that
# passes on a quiet machine and fails on a busy one shows here.
#
#   scripts/stress.sh [-n RUNS] [pages] [e2e] [ipc] [app/e2e/FILE.test.mjs ...]
#
# RUNS defaults to 5; with no suite named pages and e2e run (e2e needs
# build/tidewell). End-to-end files named run alone as the e2e suite, so one
# case that fails now and then can be run many times in a row. ipc fires 100,000 page calls answered on another thread
# (scripts/lib/ipc_stress.sh).
# The load is stress-ng with one CPU worker per core (TW_STRESS_CPUS workers
# if set; 0 runs without load). The logs of every run stay in the folder
# printed at the start. Exits non-zero when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

runs=5
suites=()
e2e_files=()
while (($#)); do
  case "$1" in
    -n) runs="${2:?-n needs a number}"; shift 2 ;;
    pages | e2e | ipc) suites+=("$1"); shift ;;
    app/e2e/*.test.mjs)
      [ -f "$1" ] || { echo "stress: no such end-to-end file: $1" >&2; exit 2; }
      e2e_files+=("$1")
      shift
      ;;
    *) echo "usage: scripts/stress.sh [-n RUNS] [pages] [e2e] [ipc] [app/e2e/FILE.test.mjs ...]" >&2; exit 2 ;;
  esac
done
if ((${#e2e_files[@]})) && [[ " ${suites[*]-} " != *" e2e "* ]]; then suites+=(e2e); fi
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "stress: RUNS must be a positive number, not \"$runs\"" >&2; exit 2; }
((${#suites[@]})) || suites=(pages e2e)
for suite in "${suites[@]}"; do
  if [ "$suite" = e2e ] && [ ! -x build/tidewell ]; then
    echo "stress: build/tidewell is missing; build the project first (see scripts/test.d/e2e.sh)" >&2
    exit 1
  fi
done

cpus="${TW_STRESS_CPUS:-$(nproc)}"
logs="$(mktemp -d "${TMPDIR:-/tmp}/tidewell-stress.XXXXXX")"
load_pid=""
stop_load() {
  if [ -n "$load_pid" ]; then
    kill "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=""
  fi
}
trap stop_load EXIT
if [ "$cpus" -gt 0 ]; then
  command -v stress-ng >/dev/null || { echo "stress: stress-ng is not installed (scripts/setup.sh --tests installs it)" >&2; exit 1; }
  stress-ng --cpu "$cpus" --quiet &
  load_pid=$!
fi
echo "stress: ${runs} run(s) of ${suites[*]} beside stress-ng --cpu ${cpus}; logs in $logs"

# Every failure of every run, "SUITE<TAB>FILE<TAB>TEST", one a line.
tally="$logs/failures.tsv"
: >"$tally"
failed_runs=0
for ((run = 1; run <= runs; run++)); do
  for suite in "${suites[@]}"; do
    dir="$logs/$run-$suite"
    mkdir -p "$dir"
    started=$SECONDS
    status=0
    script="scripts/test.d/$suite.sh"
    [ "$suite" = ipc ] && script=scripts/lib/ipc_stress.sh
    args=()
    [ "$suite" = e2e ] && args=("${e2e_files[@]}")
    TW_TEST_FAILURES_DIR="$dir" bash "$script" "${args[@]}" >"$dir/log" 2>&1 || status=$?
    took=$((SECONDS - started))
    found="$(cat "$dir"/*.txt 2>/dev/null || true)"
    if [ "$status" -eq 0 ]; then
      echo "stress: run $run/$runs $suite: passed in ${took}s"
      continue
    fi
    failed_runs=$((failed_runs + 1))
    # A harness that failed outside any test (a build, a native test) still counts.
    [ -n "$found" ] || found="$(printf '%s\t%s' "scripts/test.d/$suite.sh" "exit status $status")"
    printf '%s\n' "$found" | sed "s/^/$suite\t/" >>"$tally"
    echo "stress: run $run/$runs $suite: FAILED in ${took}s (exit $status; log $dir/log):"
    printf '%s\n' "$found" | sed 's/^/  /; s/\t/: /'
  done
done
stop_load

echo "stress: failures per test over $runs run(s):"
if [ -s "$tally" ]; then
  sort "$tally" | uniq -c | sort -rn |
    awk -F'\t' -v runs="$runs" '{ split($1, count, " "); printf "  %s/%s  %s: %s\n", count[1], runs, $2, $3 }'
else
  echo "  none"
fi
echo "stress: $failed_runs failed suite run(s) of $((runs * ${#suites[@]}))"
[ "$failed_runs" -eq 0 ]
