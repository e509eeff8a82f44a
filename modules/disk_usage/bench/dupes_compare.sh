#!/usr/bin/env bash
# dupes_compare.sh [BUILD_DIR] [DIR]: the duplicate finder's whole process
# (dupes_bench: start-up, scan and search) beside jdupes, rdfind and rmlint
# on the benchmark set (make_dupes.py), page cache warm, while a second
# process keeps four cores busy. Median wall seconds of RUNS runs (default 7),
# the tools taking turns; DUPES_BENCH_OTHER adds a second build of the
# benchmark (to compare before and after).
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
bench="$(readlink -f "$bench")"
# Another build of the benchmark to time in the same turns (a before and after).
other="${DUPES_BENCH_OTHER:+$(readlink -f "$DUPES_BENCH_OTHER")}"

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

echo "== $(find "$dir" -type f | wc -l) files, $(du -sh "$dir" | cut -f1), four cores kept busy, median of $runs"
# The tools take turns, run by run, so that each meets the same load.
python3 - "$runs" "$work" "$dir" "$bench" "$other" <<'PY'
import statistics, subprocess, sys, time
runs, work, folder, bench, other = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
tools = [("dupes_bench", [bench, folder])] + ([("dupes_bench (other)", [other, folder])] if other else []) + [
    ("jdupes -r -Q", ["jdupes", "-r", "-Q", "-q", folder]),
    ("jdupes -r", ["jdupes", "-r", "-q", folder]),
    ("rdfind -dryrun", ["rdfind", "-dryrun", "true", "-outputname", work + "/rdfind.txt", folder]),
    ("rmlint", ["rmlint", "-T", "df", "-o", "fdupes:/dev/null", folder]),
]
times = {name: [] for name, _ in tools}
for _ in range(runs):
    for name, cmd in tools:
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
        times[name].append(time.perf_counter() - start)
for name, _ in tools:
    print("%-20s %.3f s" % (name, statistics.median(times[name])))
PY
