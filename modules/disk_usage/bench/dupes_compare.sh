#!/usr/bin/env bash
# dupes_compare.sh [BUILD_DIR] [DIR]: the duplicate finder's whole process
# (dupes_bench: start-up, scan and search) beside jdupes, rdfind and rmlint
# on the benchmark set (make_dupes.py), page cache warm, while a second
# process keeps four cores busy. Median wall seconds of RUNS runs (default 7).
# jdupes, rdfind and rmlint are for local comparison only, not project
# dependencies: apt-get install jdupes rdfind rmlint.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
bench="${DUPES_BENCH:-$build/bench/dupes_bench}"
runs="${RUNS:-7}"
for tool in jdupes rdfind rmlint node python3; do
  command -v "$tool" >/dev/null || { echo "dupes_compare: $tool is not installed" >&2; exit 2; }
done
[ -x "$bench" ] || { echo "dupes_compare: build $bench first" >&2; exit 2; }

dir="${2:-}"
work="$(mktemp -d)"
load_pid=""
cleanup() {
  if [ -n "$load_pid" ]; then kill "$load_pid" 2>/dev/null || true; wait "$load_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "$dir" ]; then dir="$work/set"; fi
[ -n "$(ls -A "$dir" 2>/dev/null)" ] || python3 "$here/make_dupes.py" "$dir"
cat "$(find "$dir" -type f | head -1)" >/dev/null
find "$dir" -type f -exec cat {} + >/dev/null  # warm the cache

# One process, four threads spinning.
node -e 'const { Worker } = require("worker_threads");
  for (let i = 0; i < 3; i++) new Worker("for (;;) {}", { eval: true });
  for (;;) {}' &
load_pid=$!
sleep 1

median() {
  local times=()
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/time" -f "%e" "$@" >/dev/null 2>&1 || true
    times+=("$(tail -1 "$work/time")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

echo "== $(find "$dir" -type f | wc -l) files, $(du -sh "$dir" | cut -f1), four cores kept busy, median of $runs"
printf '%-22s %s s\n' "dupes_bench" "$(median "$bench" "$dir")"
printf '%-22s %s s\n' "jdupes -r -Q" "$(median jdupes -r -Q -q "$dir")"
printf '%-22s %s s\n' "jdupes -r" "$(median jdupes -r -q "$dir")"
printf '%-22s %s s\n' "rdfind -dryrun" "$(median rdfind -dryrun true -outputname "$work/rdfind.txt" "$dir")"
printf '%-22s %s s\n' "rmlint" "$(median rmlint -T df -o fdupes:/dev/null "$dir")"
