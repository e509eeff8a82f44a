#!/usr/bin/env bash
# Installs a package at the limits and, on the same package, runs what a
# careful person would to check it by hand: unzip -tq, sha256sum and dwebp on
# every frame. The install should take less time than those together, and at
# most three times the package's size in memory. Then the store's first
# showing: a catalogue with 20 previews over loopback HTTPS.
#   modules/pet_desktop/bench/run.sh <build dir>
set -euo pipefail
build=${1:-build}
bench=$build/modules/pet_desktop/mibo_install_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
"$bench" make "$work/limits.mibo"
"$bench" install "$work/limits.mibo" "$work/forms"
# dwebp needs the frames as files; taking them out is not counted.
unzip -q "$work/limits.mibo" -d "$work/x"
t0=$(now)
unzip -tq "$work/limits.mibo" >/dev/null
sha256sum "$work/limits.mibo" >/dev/null
for f in "$work"/x/*_*.webp; do dwebp -quiet "$f" -o /dev/null; done
t1=$(now)
python3 -c "print(f'reference (unzip -tq, sha256sum, dwebp per frame): {$t1 - $t0:.3f} s')"
"$build/modules/pet_desktop/mibo_store_bench"
