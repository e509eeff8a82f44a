#!/usr/bin/env bash
# Office text benchmark: makes a ~50 MiB workbook and a ~20 MiB Word document
# in a temporary folder (nothing large is committed), then reports our
# extraction's time, throughput and peak memory beside `unzip -p` inflating
# the same parts to /dev/null. Needs python3 and unzip.
set -euo pipefail
cd "$(dirname "$0")/../../.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target office_text_bench >/dev/null

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
python3 platform/office/bench/make_documents.py "$dir"

echo "== extraction (document_text_reply)"
# One process per file, so each peak RSS is that file's own.
build/platform/office/office_text_bench -n 5 "$dir/big.xlsx"
build/platform/office/office_text_bench -n 5 "$dir/big.docx"

# The parts the extraction reads, inflated by unzip to /dev/null.
unzip_run() {
  local file="$1"; shift
  local best=""
  for _ in 1 2 3; do
    out="$( { /usr/bin/time -f '%e %M' unzip -p "$file" "$@" >/dev/null; } 2>&1 | tail -n1)"
    s="${out% *}"; kb="${out#* }"
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best="$s"; rss="$kb"; fi
  done
  mib="$(awk "BEGIN{printf \"%.1f\", $(stat -c %s "$file")/1048576}")"
  awk "BEGIN{printf \"%s: %s MiB file, best of 3: %.3f s, %.1f MiB/s of file, peak RSS %.1f MiB\n\", \"$(basename "$file")\", $mib, $best, $mib/($best>0?$best:0.001), $rss/1024}"
}
echo "== unzip -p of the same parts"
sheets=(); for i in $(seq 1 12); do sheets+=("xl/worksheets/sheet$i.xml"); done
unzip_run "$dir/big.xlsx" xl/workbook.xml xl/_rels/workbook.xml.rels xl/sharedStrings.xml "${sheets[@]}"
unzip_run "$dir/big.docx" word/document.xml
