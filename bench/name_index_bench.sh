#!/usr/bin/env bash
# The search helper's name index against plocate (with its own index) and
# find / fd (walking), side by side in one run:
#   - on a generated tree of ENTRIES entries (1,000,000 by default) under
#     /tmp, made once and removed at the end: index build time, peak memory
#     and bytes per entry against plocate's updatedb; a selective and a broad
#     name query (each a fresh process, median of 7, page cache warm), both
#     also beside plocate in wall and CPU time, free and pinned to two CPUs
#     (taskset -c 0,1), the broad one ranked against plocate's first 301;
#     two broad ones ("report", "e") before and after the 1,000 newest files
#     that match each are deleted (the index not yet rebuilt), the same way;
#   - on the machine's own disks: the helper's index of every disk (build,
#     peak memory, size) and plocate's of the same disks, a name search
#     through the search module as the quick panel and the Search tab make
#     it, and the same two queries through tidewell-find itself, then the
#     selective one and two broad ones beside plocate as above;
#   - the time from a content search of the home folder to its first hit.
#
#   bench/name_index_bench.sh [BUILD_DIR] [ENTRIES]
#
# plocate and fd-find are only yardsticks (and GNU time a gauge): when
# missing they are installed here with apt-get (as root), not by the
# project's setup.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
entries=${2:-1000000}
index_bench="$build/bench/index_bench"
search_bench="$build/bench/search_bench"
tool="$build/libexec/tidewell/tidewell-find"
for b in "$index_bench" "$search_bench" "$tool"; do
  [ -x "$b" ] || { echo "name_index_bench: $b is missing (cmake --build $build --target index_bench search_bench tidewell-find)" >&2; exit 1; }
done

missing=()
command -v plocate >/dev/null || missing+=(plocate)
command -v fdfind >/dev/null || command -v fd >/dev/null || missing+=(fd-find)
[ -x /usr/bin/time ] || missing+=(time)  # peak memory
if ((${#missing[@]})); then
  echo "name_index_bench: installing the yardsticks ${missing[*]} (Debian packages) for the comparison" >&2
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
fd=$(command -v fdfind || command -v fd)

work=$(mktemp -d /tmp/tw-index-bench-XXXXXX)
probe=""
cleanup() {
  # A query of an index older than a minute starts a rebuild that outlives
  # it: the folder goes once that has ended.
  [ -e "$work/cache/tidewell/names.idx.lock" ] && flock "$work/cache/tidewell/names.idx.lock" true
  rm -rf "$work"
  [ -n "$probe" ] && rm -rf "$probe"
  return 0
}
trap cleanup EXIT
tree="$work/tree"
mkdir -p "$work/no-home"

# Folders of 10 entries (9 files and a folder), names made of common words,
# one name in 20 with an accent; "quarterly" stands in about 1 name in 3000.
python3 - "$tree" "$entries" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2])
random.seed(7)
words = ("report notes budget draft final summary invoice photo scan letter plan meeting review "
         "project data backup archive old new copy version client team design spec list music "
         "video image chart table slides memo contract receipt travel family school work").split()
accented = ["résumé", "café", "naïve", "façade", "Ångström", "straße", "déjà"]
count, folders, made = 0, [root], 0
os.makedirs(root)
while count < total:
    parent = folders[random.randrange(len(folders))]
    made += 1
    d = os.path.join(parent, "%s-%d" % (random.choice(words), made))
    os.mkdir(d); folders.append(d); count += 1
    for i in range(9):
        if count >= total: break
        w = [random.choice(words) for _ in range(2)]
        if random.random() < 0.05: w[0] = random.choice(accented)
        if random.random() < 0.0003: w[1] = "quarterly"
        open(os.path.join(d, "%s_%s_%d.txt" % (w[0], w[1], i)), "w").close()
        count += 1
PY
selective=quarterly
broad=report

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# wall_cpu CMD...: runs the command 11 times, its output going nowhere;
# prints the median wall time and the median CPU time (user + system, its
# own and that of the children it waited for), in ms.
wall_cpu() {
  python3 - "$@" <<'PY'
import os, statistics, subprocess, sys, time
walls, cpus = [], []
for _ in range(11):
    start = time.perf_counter()
    child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    walls.append((time.perf_counter() - start) * 1000)
    cpus.append((usage.ru_utime + usage.ru_stime) * 1000)
print("%.1f %.1f" % (statistics.median(walls), statistics.median(cpus)))
PY
}
# side_by_side LABEL OURS_CMD -- PLOCATE_CMD: a query as wall and CPU time,
# free and pinned to two CPUs, with our figure over plocate's; ours are left
# in ours_figures.
side_by_side() {
  local label="$1" ours=() theirs=()
  shift
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  printf "%-34s %9s %9s %9s %9s\n" "$label" "wall ms" "cpu ms" "2 CPUs" "cpu ms"
  local o t op tp
  read -r -a o <<<"$(wall_cpu "${ours[@]}")"
  read -r -a t <<<"$(wall_cpu "${theirs[@]}")"
  read -r -a op <<<"$(wall_cpu taskset -c 0,1 "${ours[@]}")"
  read -r -a tp <<<"$(wall_cpu taskset -c 0,1 "${theirs[@]}")"
  ours_figures=("${o[0]}" "${o[1]}" "${op[0]}" "${op[1]}")
  printf "%-34s %9s %9s %9s %9s\n" "  tidewell" "${o[0]}" "${o[1]}" "${op[0]}" "${op[1]}"
  printf "%-34s %9s %9s %9s %9s\n" "  plocate -i" "${t[0]}" "${t[1]}" "${tp[0]}" "${tp[1]}"
  awk -v a="${o[0]}" -v b="${t[0]}" -v c="${o[1]}" -v d="${t[1]}" -v e="${op[0]}" -v f="${tp[0]}" \
    -v g="${op[1]}" -v h="${tp[1]}" 'function r(x, y) { return y > 0 ? sprintf("%.2fx", x / y) : "-" }
    BEGIN { printf "%-34s %9s %9s %9s %9s\n", "  tidewell / plocate", r(a, b), r(c, d), r(e, f), r(g, h) }'
}
# peak_kb CMD...: runs the command once; prints its peak resident memory (KB).
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
time_ms() {  # runs the command 7 times, prints the median in ms
  for _ in 1 2 3 4 5 6 7; do
    local s e
    s=$(date +%s%N); "$@" >/dev/null || true; e=$(date +%s%N)
    echo $(( (e - s) / 1000000 ))
  done | median
}
first_301() { "$@" | head -n 301; }

find "$tree" >/dev/null  # warm the cache
n=$(find "$tree" -mindepth 1 | wc -l)
echo "== generated tree: $n entries; $(find "$tree" -iname "*$selective*" | wc -l) names hold '$selective'"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"

ours="$work/names.idx"
mapfile -t built < <(/usr/bin/time -f "peak_kb %M" "$index_bench" build "$tree" "$ours" 2>&1)
ours_ms=${built[0]#build_ms }; ours_entries=${built[1]#entries }; ours_bytes=${built[2]#bytes }
ours_kb=${built[3]#peak_kb }
db="$work/plocate.db"
s=$(date +%s%N)
plocate_kb=$(peak_kb updatedb -o "$db" -U "$tree" --prunepaths "" --prunenames "" --prunefs "" -l no)
e=$(date +%s%N)
plocate_ms=$(( (e - s) / 1000000 ))
plocate_bytes=$(stat -c %s "$db")
walk_ms=$(time_ms find "$tree")
printf "%-34s %8s %10s %8s %8s\n" "index build" "ms" "bytes" "B/entry" "peak MB"
printf "%-34s %8s %10s %8.1f %8.1f\n" "tidewell (walk + write)" "$ours_ms" "$ours_bytes" \
  "$(awk "BEGIN {print $ours_bytes / $ours_entries}")" "$(awk "BEGIN {print $ours_kb / 1024}")"
printf "%-34s %8s %10s %8.1f %8.1f\n" "plocate updatedb" "$plocate_ms" "$plocate_bytes" \
  "$(awk "BEGIN {print $plocate_bytes / $n}")" "$(awk "BEGIN {print $plocate_kb / 1024}")"
printf "%-34s %8s\n" "find (the walk alone, for scale)" "$walk_ms"
side_by_side "'$selective', $n entries" "$index_bench" query "$ours" "$selective" -- plocate -d "$db" -i "$selective"
side_by_side "'$broad' (first 301), $n entries" "$index_bench" query "$ours" "$broad" -- \
  plocate -d "$db" -i -l 301 "$broad"

printf "%-34s %10s %10s\n" "name query (ms, fresh process)" "$selective" "$broad (301)"
printf "%-34s %10s %10s\n" "tidewell index" "$(time_ms "$index_bench" query "$ours" "$selective")" \
  "$(time_ms "$index_bench" query "$ours" "$broad")"
printf "%-34s %10s %10s\n" "plocate -i" "$(time_ms plocate -d "$db" -i "$selective")" \
  "$(time_ms plocate -d "$db" -i -l 301 "$broad")"
printf "%-34s %10s %10s\n" "find -iname" "$(time_ms find "$tree" -iname "*$selective*")" \
  "$(time_ms first_301 find "$tree" -iname "*$broad*")"
printf "%-34s %10s %10s\n" "fd -HI (walks, all threads)" "$(time_ms "$fd" -HI -i -F "$selective" "$tree")" \
  "$(time_ms first_301 "$fd" -HI -i -F "$broad" "$tree")"

# The broad queries once the 1,000 newest files that match them are deleted,
# before the next rebuild: the hits the index still holds are found gone,
# more of them than a query keeps to spare. They are moved out of the tree
# for the second run and back after it; plocate's index still holds them.
gone="$work/gone"
mkdir -p "$gone"
for word in "$broad" e; do
  side_by_side "'$word' (first 301), $n entries" "$index_bench" query "$ours" "$word" -- \
    plocate -d "$db" -i -l 301 "$word"
  before=("${ours_figures[@]}")
  # (sed reads to the end, where head would leave sort writing to a closed pipe)
  find "$tree" -type f -iname "*$word*" -printf '%T@ %p\0' | sort -z -rn |
    sed -z -n '1,1000s/^[^ ]* //p' >"$work/newest"
  i=0
  while IFS= read -r -d '' p; do mv "$p" "$gone/$((i += 1))"; done <"$work/newest"
  side_by_side "  the same, its 1,000 newest deleted" "$index_bench" query "$ours" "$word" -- \
    plocate -d "$db" -i -l 301 "$word"
  awk -v a="${ours_figures[0]}" -v b="${before[0]}" -v c="${ours_figures[1]}" -v d="${before[1]}" \
    -v e="${ours_figures[2]}" -v f="${before[2]}" -v g="${ours_figures[3]}" -v h="${before[3]}" \
    'function r(x, y) { return y > 0 ? sprintf("%.2fx", x / y) : "-" }
    BEGIN { printf "%-34s %9s %9s %9s %9s\n", "  tidewell, deleted / before", r(a, b), r(c, d), r(e, f), r(g, h) }'
  i=0
  while IFS= read -r -d '' p; do mv "$gone/$((i += 1))" "$p"; done <"$work/newest"
done
rm -rf "$tree"

echo "== the machine's disks (tidewell-find, its own index under a cache folder of this run)"
export XDG_CACHE_HOME="$work/cache"
s=$(date +%s%N); kb=$(peak_kb "$tool" -index); e=$(date +%s%N)
idx="$XDG_CACHE_HOME/tidewell/names.idx"
names=$(od -An -t u8 -j 32 -N 8 "$idx" | tr -d ' ')
echo "index build: $(( (e - s) / 1000000 )) ms, peak $((kb / 1024)) MB, $(stat -c %s "$idx") bytes, $names names"
# plocate's index of the same disks: the local file systems, nothing pruned.
all_db="$work/plocate-all.db"
s=$(date +%s%N)
kb=$(peak_kb updatedb -o "$all_db" -U / --prunepaths "" --prunenames "" -l no)
e=$(date +%s%N)
echo "plocate updatedb of /: $(( (e - s) / 1000000 )) ms, peak $((kb / 1024)) MB, $(stat -c %s "$all_db") bytes"
# What the quick panel and the Search tab wait for once their debounce has
# sent the query: the module's "search" call to its "results" event, over
# every disk, the index just built (the page adds its IPC and one paint),
# built again for the next word so that it stays under a minute old.
for word in state_file e; do
  [ "$word" = state_file ] || "$tool" -index
  echo "search module, all disks, '$word': $("$search_bench" all "$word" | grep -E 'results_ms|hits' | paste -sd' ')"
done
q() { printf 'kMDItemFSName == "*%s*"cd' "$1"; }
# Fresh again, so that no rebuild of an index older than a minute runs
# beside the timed queries.
"$tool" -index
printf "%-34s %10s %10s\n" "name query (ms, the tool)" "state_file" "e (301)"
printf "%-34s %10s %10s\n" "tidewell-find, index" "$(time_ms "$tool" -0 "$(q state_file)")" \
  "$(time_ms first_301 "$tool" -0 "$(q e)")"
printf "%-34s %10s %10s\n" "find -iname /  (-xdev)" "$(time_ms find / -xdev -iname '*state_file*')" \
  "$(time_ms first_301 find / -xdev -iname '*e*')"
# The tool checks the user's own folders (the home folder outside its hidden
# ones) against the disk at each query; the second pair leaves that out (a
# home of nothing), to show the index alone.
"$tool" -index
side_by_side "'state_file', all disks" "$tool" -0 "$(q state_file)" -- plocate -d "$all_db" -i state_file
"$tool" -index
side_by_side "  the same, no home folder to check" env HOME="$work/no-home" "$tool" -0 "$(q state_file)" -- \
  plocate -d "$all_db" -i state_file
# Broad queries, the first letters a user types: every match is ranked
# before the first 301 are written, where plocate stops at its 301st.
for word in "$broad" e; do
  "$tool" -index
  side_by_side "'$word' (first 301), all disks" "$tool" -0 "$(q "$word")" -- plocate -d "$all_db" -i -l 301 "$word"
done

echo "== first content hit in the home folder"
"$tool" -index
probe=$(mktemp -d "$HOME/tw-bench-probe-XXXXXX")
word="zq$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
echo "a note that holds $word somewhere" > "$probe/note.txt"
"$search_bench" home "$word" contents | grep -E 'results_ms|first_content_ms'
