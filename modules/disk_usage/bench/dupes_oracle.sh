#!/usr/bin/env bash
# dupes_oracle.sh [DIR]: checks the duplicate finder against jdupes and rmlint.
#
# Writes the benchmark set (make_dupes.py) into DIR (default: a fresh
# temporary folder) unless DIR already holds files, runs build/bench/dupes_bench
# DIR --groups, and compares its groups with those of `jdupes -r` and rmlint
# (both compare whole contents), less the files the finder's folder rule
# leaves out (node_modules). Every BLAKE3 value it printed must equal b3sum's.
# jdupes and rmlint are not project dependencies: install them by hand.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
bench="${DUPES_BENCH:-$repo/build/bench/dupes_bench}"
for tool in jdupes rmlint b3sum python3; do
  command -v "$tool" >/dev/null || { echo "dupes_oracle: $tool is not installed" >&2; exit 2; }
done
[ -x "$bench" ] || { echo "dupes_oracle: build $bench first" >&2; exit 2; }

dir="${1:-}"
if [ -z "$dir" ]; then
  dir="$(mktemp -d)"
  trap 'rm -rf "$dir"' EXIT
fi
if [ -z "$(ls -A "$dir" 2>/dev/null)" ]; then
  python3 "$here/make_dupes.py" "$dir"
fi
dir="$(cd "$dir" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -z "${1:-}" ] && rm -rf "$dir"' EXIT

"$bench" "$dir" --groups > "$work/ours.txt"
jdupes -r -q "$dir" > "$work/jdupes.txt"
(cd "$work" && rmlint -T df -o fdupes:stdout "$dir" > "$work/rmlint.txt" 2>/dev/null)

python3 - "$work" <<'PY'
import subprocess, sys

work = sys.argv[1]

def groups(path, digests=None):
    out, cur = [], []
    for line in open(path, encoding="utf-8", errors="surrogateescape"):
        line = line.rstrip("\n")
        if line.startswith("{"):
            continue
        if not line:
            if cur:
                out.append(cur)
            cur = []
            continue
        if digests is not None:
            digest, p = line.split(" ", 1)
            digests[p] = digest
            line = p
        if "/node_modules/" not in line:  # the finder's folder rule
            cur.append(line)
    if cur:
        out.append(cur)
    return sorted(tuple(sorted(g)) for g in out if len(g) > 1)

digests = {}
ours = groups(f"{work}/ours.txt", digests)
ok = True
for name in ("jdupes", "rmlint"):
    theirs = groups(f"{work}/{name}.txt")
    if theirs != ours:
        ok = False
        print(f"dupes_oracle: {name} differs: {len(theirs)} groups against our {len(ours)}")
        for g in sorted(set(theirs) ^ set(ours))[:5]:
            print("  ", g)
    else:
        print(f"dupes_oracle: {name} agrees: {len(ours)} groups, {sum(map(len, ours))} files")
paths = sorted(digests)
sums = subprocess.run(["b3sum", "--no-names", *paths], capture_output=True, text=True, check=True).stdout.split()
wrong = [p for p, s in zip(paths, sums) if digests[p] != s]
print(f"dupes_oracle: BLAKE3 of {len(paths)} files " + ("equals b3sum's" if not wrong else f"differs for {wrong[:3]}"))
sys.exit(0 if ok and not wrong else 1)
PY
