#!/usr/bin/env bash
# Search speed on a generated tree of 200,000 entries, page cache warm:
#   find DIR -iname '*WORD*'        (the baseline; the search must take at most half)
#   the search module, call to "results" (name query, then content query)
#   plocate with its own index of the tree, when plocate is installed
#   the most search tools running at once while the word is typed
#
#   modules/search_files/bench/compare.sh [BUILD_DIR] [ENTRIES]
set -euo pipefail
build=${1:-build}
entries=${2:-200000}
bench="$build/bench/search_bench"
[ -x "$bench" ] || { echo "build search_bench first (cmake --build $build --target search_bench)"; exit 1; }

work=$(mktemp -d /tmp/tw-search-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"

# Folders of 10 entries (9 files and a folder), names made of common words,
# one name in 20 with an accent; "quarterly" stands in about 60 names.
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
        name = "%s_%s_%d.txt" % (w[0], w[1], i)
        with open(os.path.join(d, name), "w") as f:
            f.write(" ".join(random.choice(words) for _ in range(30)) + "\n")
        count += 1
PY
word=quarterly
echo "tree: $(find "$tree" | wc -l) entries; $(find "$tree" -iname "*$word*" | wc -l) names hold '$word'"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ms() {  # runs the command 7 times, prints the median in ms
  for _ in 1 2 3 4 5 6 7; do
    local s e
    s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N)
    echo $(( (e - s) / 1000000 ))
  done | median
}

find "$tree" >/dev/null  # warm the cache
echo "find -iname:            $(time_ms find "$tree" -iname "*$word*") ms"
echo "search (name):"
"$bench" "$tree" "$word" | sed 's/^/  /'
echo "search (name, 'e', more than 300 hits):"
"$bench" "$tree" "e" | sed 's/^/  /' | head -2
echo "search (content):"
"$bench" "$tree" "$word" contents | sed 's/^/  /'
echo "search (content, a word in every file):"
"$bench" "$tree" "budget" contents | sed 's/^/  /' | head -2
echo "grep -rlw (content baseline):  $(time_ms grep -rliw "$word" "$tree") ms"

if command -v plocate >/dev/null && command -v updatedb >/dev/null; then
  db="$work/plocate.db"
  s=$(date +%s%N)
  updatedb -o "$db" -U "$tree" --prunepaths "" --prunenames "" --prunefs "" -l no
  e=$(date +%s%N)
  echo "plocate index build:    $(( (e - s) / 1000000 )) ms"
  echo "plocate -i:             $(time_ms plocate -d "$db" -i "$word") ms"
else
  echo "plocate: not installed"
fi
