#!/usr/bin/env bash
# Builds every libFuzzer target (each *_fuzzer.cpp in the tree) with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a short
# fixed time from its committed seed corpus (<folder>/fuzz/<target>/).
# New corpus entries stay in the build folder; a crash fails the run and its
# input is kept under build-fuzz/crashes/<target>/, to be committed as
# <folder>/fixtures/fuzz_crashes/<target>/ with the fix.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs="$(nproc)"
# 20 s a target, side by side; on fewer than four cores 10 s, so that the
# rounds the targets need there (five on two cores) keep the test command
# within its time.
if ((jobs >= 4)); then seconds="${FUZZ_SECONDS:-20}"; else seconds="${FUZZ_SECONDS:-10}"; fi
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

# fuzz_one SOURCE: runs one target from its seeds; its report goes to
# $build/NAME.report, and the exit status says whether it found a crash.
fuzz_one() {
  local src="$1" name short seeds work crashes bin
  name="$(basename "$src" .cpp)"       # zip_reader_fuzzer
  short="${name%_fuzzer}"              # zip_reader
  seeds="$(dirname "$src")/fuzz/$short"
  work="$build/corpus/$short"
  crashes="$build/crashes/$short"
  mkdir -p "$work" "$crashes"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  bin="$(find "$build" -type f -name "$name" -perm -u+x | head -n1)"
  {
    echo "== $name for ${seconds}s"
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
       "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
         -artifact_prefix="$crashes/" "$work" 2>"$build/$name.log"; then
      grep -E '^stat::number_of_executed_units' "$build/$name.log" || true
    else
      tail -n 60 "$build/$name.log"
      echo "fuzz: $name found a crash; inputs in $crashes"
      return 1
    fi
  } >"$build/$name.report" 2>&1
}

# The targets run side by side, one a core: each runs for a fixed time, so
# one after another they would take the sum of those times.
declare -A running=()
passed=0
failed=0
collect() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  cat "$build/${running[$pid]}.report"
  if [ "$status" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  unset "running[$pid]"
}
for src in "${sources[@]}"; do
  ((${#running[@]} < jobs)) || collect
  fuzz_one "$src" &
  running[$!]="$(basename "$src" .cpp)"
done
while ((${#running[@]})); do collect; done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
