#!/usr/bin/env bash
# Builds every libFuzzer target (each *_fuzzer.cpp in the tree) with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a short
# fixed time from its committed seed corpus (<folder>/fuzz/<target>/).
# New corpus entries stay in the build folder; a crash fails the run and its
# input is kept under build-fuzz/crashes/<target>/, to be committed as
# <folder>/fixtures/fuzz_crashes/<target>/ with the fix.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${FUZZ_SECONDS:-20}"
jobs="$(nproc)"
build=build-fuzz

mapfile -t sources < <(git ls-files --cached --others --exclude-standard '*_fuzzer.cpp' 2>/dev/null ||
  find . -name '*_fuzzer.cpp' -not -path './build*')
if ((${#sources[@]} == 0)); then
  echo "fuzz: no fuzz targets"
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTIDEWELL_FUZZ=ON -DTIDEWELL_SANITIZE=ON -DTIDEWELL_APP=OFF >/dev/null

targets=()
for src in "${sources[@]}"; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

passed=0
failed=0
for src in "${sources[@]}"; do
  name="$(basename "$src" .cpp)"       # zip_reader_fuzzer
  short="${name%_fuzzer}"              # zip_reader
  seeds="$(dirname "$src")/fuzz/$short"
  work="$build/corpus/$short"
  crashes="$build/crashes/$short"
  mkdir -p "$work" "$crashes"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  bin="$(find "$build" -type f -name "$name" -perm -u+x | head -n1)"
  echo "== $name for ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$crashes/" "$work" 2>"$build/$name.log"; then
    grep -E '^stat::number_of_executed_units' "$build/$name.log" || true
    passed=$((passed + 1))
  else
    tail -n 60 "$build/$name.log"
    echo "fuzz: $name found a crash; inputs in $crashes"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
