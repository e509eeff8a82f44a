#!/usr/bin/env bash
# Measures the desktop pet under Xvfb with a compositor (a report, not a
# test): processor time over 60 s with 1, 3 and 10 pets beside Debian's
# oneko for one sprite (the program, the X server and the compositor all
# counted), the time until the first pet is on screen, and the memory of
# ten different forms. oneko must be installed (apt-get install oneko); it
# is not a dependency of the project.
#
#   scripts/bench_pet.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build="${BUILD_DIR:-build}"
demo="$build/app/tools/tw_pet_demo"
oneko="$(command -v oneko || echo /usr/games/oneko)"
[ -x "$demo" ] || { echo "bench: build tw_pet_demo first" >&2; exit 1; }
[ -x "$oneko" ] || { echo "bench: oneko is not installed" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/lib/xvfb.sh
start_xvfb 1920x1080x24 "$work" bench
xvfb=$xvfb_pid
pids+=("$xvfb")
xcompmgr >/dev/null 2>&1 &
comp=$!
pids+=("$comp")
sleep 0.5
tick=$(getconf CLK_TCK)

# utime + stime of a process, in clock ticks.
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Runs a command for the measured time (after 5 s to settle) and prints the
# processor share of it, of the X server and of the compositor.
measure() {
  local label="$1"; shift
  "$@" >"$work/out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  sleep 5
  local p0 x0 c0 p1 x1 c1
  p0=$(cpu "$pid"); x0=$(cpu "$xvfb"); c0=$(cpu "$comp")
  sleep "$seconds"
  p1=$(cpu "$pid"); x1=$(cpu "$xvfb"); c1=$(cpu "$comp")
  local rss
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v l="$label" -v p=$((p1 - p0)) -v x=$((x1 - x0)) -v c=$((c1 - c0)) -v t="$tick" -v s="$seconds" -v r="$rss" \
    'BEGIN { printf "%-26s program %5.2f%%  X server %5.2f%%  compositor %5.2f%%  total %5.2f%%  rss %6.1f MB\n",
             l, 100*p/t/s, 100*x/t/s, 100*c/t/s, 100*(p+x+c)/t/s, r/1024 }'
}

list() { local n=$1 out="tabby"; for _ in $(seq 2 "$n"); do out="$out,tabby"; done; echo "$out"; }

home="$work/home"
mkdir -p "$home"
# exec: the measured process is the program itself, not a shell around it.
run_demo() { exec env -u XDG_DATA_HOME HOME="$home" NO_AT_BRIDGE=1 "$demo" "$@"; }

# A first run builds the font caches of the fresh home folder.
(run_demo --seconds 3) >/dev/null 2>&1 || true

echo "== processor time over ${seconds} s (share of one core)"
measure "oneko, pointer still" "$oneko"
# oneko chasing a pointer that moves every half second.
(while true; do xdotool mousemove $((RANDOM % 1800 + 60)) $((RANDOM % 900 + 60)); sleep 0.5; done) &
mover=$!
pids+=("$mover")
measure "oneko, pointer moving" "$oneko"
# oneko draws 8 frames a second; the built-in pet walks at 24. The same
# cat at the pet's frame rate gives the cost per frame side by side.
measure "oneko at 24 fps, moving" "$oneko" -time 41667
kill "$mover"; wait "$mover" 2>/dev/null || true
for n in 1 3 10; do
  measure "pet, $n pet(s)" run_demo --forms "$(list "$n")"
done

echo "== time to first pet on screen (program start to the first mapped pet window)"
for i in 1 2 3; do
  (run_demo --seconds 3) >"$work/first" 2>/dev/null
  grep first-pet-ms "$work/first"
done

echo "== memory with ten different forms"
(run_demo --copies 10 --seconds 1) >/dev/null 2>&1 || true
forms="copy_1"; for i in $(seq 2 10); do forms="$forms,copy_$i"; done
measure "pet, 10 forms" run_demo --forms "$forms"
