#!/usr/bin/env bash
# Compares scan_bench with gdu, du and ncdu on a generated tree of 200,000
# entries in 20,000 folders, with a warm cache, on all CPUs and on two.
# The tools are for local comparison only (apt-get install gdu ncdu).
#   modules/disk_usage/bench/compare.sh [BUILD_DIR] [TREE_DIR]
set -euo pipefail
build="${1:-build}"
tree="${2:-/tmp/tw-bench-tree}"
runs="${RUNS:-5}"
bench="$build/bench/scan_bench"

if [ ! -d "$tree" ]; then
  python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root)
data = b"x" * 3000
for a in range(20):
    top = os.path.join(root, f"top{a:02d}")
    os.mkdir(top)
    for b in range(999):
        d = os.path.join(top, f"sub{b:04d}")
        os.mkdir(d)
        for c in range(9):
            with open(os.path.join(d, f"file{c}.dat"), "wb") as f:
                f.write(data[: (a * 131 + b * 17 + c * 311) % 3000])
for i in range(180):
    with open(os.path.join(root, f"extra{i}"), "wb") as f:
        f.write(b"x")
PY
fi
entries=$(find "$tree" -mindepth 1 | wc -l)
du -sx "$tree" >/dev/null  # warm the cache

# median wall seconds and peak KB of a command, over $runs runs
measure() {
  local times=() mems=() log
  log=$(mktemp)
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$log" -f "%e %M" "$@" >/dev/null 2>&1
    local out
    out=$(tail -1 "$log")
    times+=("${out% *}")
    mems+=("${out#* }")
  done
  rm -f "$log"
  local t m
  t=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  m=$(printf '%s\n' "${mems[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "$t $m"
}

report() {
  local label="$1"; shift
  local prefix=("$@")
  read -r ours ours_kb < <(measure "${prefix[@]}" "$bench" "$tree")
  read -r gdu gdu_kb < <(measure "${prefix[@]}" gdu -n -p -c -x "$tree")
  read -r du du_kb < <(measure "${prefix[@]}" du -sx "$tree")
  read -r ncdu ncdu_kb < <(measure "${prefix[@]}" ncdu -x -o /dev/null "$tree")
  echo "== $label ($entries entries, median of $runs runs, wall time of the whole process)"
  printf '  scan_bench %6ss %8s KB  %7.0f entries/s  %5.0f bytes/entry\n' "$ours" "$ours_kb" \
    "$(echo "$entries / $ours" | bc -l)" "$(echo "$ours_kb * 1024 / $entries" | bc -l)"
  printf '  gdu        %6ss %8s KB  ratio %.2f  %5.0f bytes/entry\n' "$gdu" "$gdu_kb" \
    "$(echo "$ours / $gdu" | bc -l)" "$(echo "$gdu_kb * 1024 / $entries" | bc -l)"
  printf '  du -sx     %6ss %8s KB  ratio %.2f\n' "$du" "$du_kb" "$(echo "$ours / $du" | bc -l)"
  printf '  ncdu -x    %6ss %8s KB  ratio %.2f\n' "$ncdu" "$ncdu_kb" "$(echo "$ours / $ncdu" | bc -l)"
  echo "  scan_bench says: $("${prefix[@]}" "$bench" "$tree")"
}

report "all CPUs ($(nproc))" env
report "two CPUs" taskset -c 0,1
