#!/usr/bin/env bash
# Figures of the application shell, measured on the real binary under Xvfb
# (a report, not a test): a start in the tray to its icon registered, side
# by side with a bare GTK + AppIndicator program (build/app/tray/tray_bare)
# measured the same way, a second --tray launch's exit time, the IPC round
# trip of app_info, launch to main window shown, and resident memory in the
# background after memory relief. A stand-in tray (build/app/tray/tray_watch)
# takes the icons and tells when each registers.
#
#   bash bench/shell_bench.sh [ROUNDS]   (rounds of the side-by-side start, default 9)
# TIDEWELL_BIN names another build of the program to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-9}"
bin="${TIDEWELL_BIN:-$PWD/build/tidewell}"
bare="$PWD/build/app/tray/tray_bare"
watch="$PWD/build/app/tray/tray_watch"
for f in "$bin" "$bare" "$watch"; do
  [ -x "$f" ] || { echo "shell_bench: $f is missing (cmake --build build --target tidewell tray_bare tray_watch)" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" LANG=C.UTF-8 NO_AT_BRIDGE=1
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME WAYLAND_DISPLAY
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")

ms() { echo $(( ($2 - $1) / 1000000 )); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

"$watch" >"$work/registered" 2>"$work/watch.log" &
pids+=($!)
for _ in $(seq 200); do grep -qx ready "$work/registered" && break; sleep 0.05; done
grep -qx ready "$work/registered" || { cat "$work/watch.log" >&2; echo "shell_bench: the stand-in tray did not start" >&2; exit 1; }

# A start in the tray to its icon registered, and resident memory 1 s after,
# each from a fresh home; the two programs take turns, round after round.
# Prints "ms kB".
start_to_icon() {
  local home="$1"; shift
  mkdir -p "$home"
  local t0 pid t1 line
  t0=$(date +%s%N)
  HOME="$home" "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1000); do
    line=$(awk -v p="$pid" '$2 == p {print $1; exit}' "$work/registered")
    [ -n "$line" ] && break
    sleep 0.005
  done
  [ -n "$line" ] || { echo "shell_bench: $1 registered no icon" >&2; kill "$pid"; return 1; }
  t1=$line
  sleep 1
  echo "$(ms "$t0" "$t1") $(awk '/VmRSS/ {print $2}' /proc/$pid/status)"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}
for i in $(seq "$rounds"); do
  start_to_icon "$work/bare$i" "$bare" >>"$work/bare_start"
  start_to_icon "$work/icon$i" "$bin" --tray >>"$work/tw_start"
done
bare_ms=$(cut -d' ' -f1 "$work/bare_start" | median); tw_ms=$(cut -d' ' -f1 "$work/tw_start" | median)
bare_kb=$(cut -d' ' -f2 "$work/bare_start" | median); tw_kb=$(cut -d' ' -f2 "$work/tw_start" | median)
echo "start in the tray to the icon registered (median of $rounds, alternating): Tidewell $tw_ms ms, bare GTK + AppIndicator $bare_ms ms ($(awk -v a="$tw_ms" -v b="$bare_ms" 'BEGIN {printf "%.2f", a / b}')x)"
echo "resident memory 1 s after (median of $rounds): Tidewell $tw_kb kB, bare GTK + AppIndicator $bare_kb kB ($(awk -v a="$tw_kb" -v b="$bare_kb" 'BEGIN {printf "%.2f", a / b}')x)"
echo "libraries linked (ldd): Tidewell $(ldd "$bin" | wc -l), bare GTK + AppIndicator $(ldd "$bare" | wc -l)"

# Launch to main window shown, each time from a fresh home.
for i in 1 2 3 4 5; do
  home="$work/launch$i"; mkdir -p "$home"
  t0=$(date +%s%N)
  HOME="$home" "$bin" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --pid "$pid" --name '^Tidewell$' >/dev/null 2>&1; do sleep 0.01; done
  t1=$(date +%s%N)
  echo "$(ms "$t0" "$t1")"
  kill "$pid"; wait "$pid" 2>/dev/null || true
done | median | sed 's/^/launch to main window shown (median of 5): /; s/$/ ms/'

# A --tray start, each time from a fresh home: launch to listening for later
# launches (the socket is made once the shell is set up), resident memory one
# second later, and whether the web engine or the GL stack are loaded then.
for i in 1 2 3 4 5; do
  home="$work/traystart$i"; mkdir -p "$home"
  t0=$(date +%s%N)
  HOME="$home" "$bin" --tray >/dev/null 2>&1 &
  pid=$!
  until [ -S "$home/.local/share/Tidewell/tidewell-official.sock" ]; do sleep 0.002; done
  t1=$(date +%s%N)
  echo "$(ms "$t0" "$t1")" >>"$work/tray_ready"
  sleep 1
  awk '/VmRSS/ {print $2}' /proc/$pid/status >>"$work/tray_rss"
  if [ "$i" = 1 ]; then
    loaded() { grep -q "$1" /proc/$pid/maps && echo yes || echo no; }
    echo "in the tray: WebKit mapped: $(loaded libwebkit2gtk), Mesa's LLVM mapped: $(loaded libLLVM), threads: $(ls /proc/$pid/task | wc -l), process name: $(cat /proc/$pid/comm)"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
echo "--tray launch to listening (median of 5): $(median <"$work/tray_ready") ms"
echo "resident memory 1 s after a --tray start (median of 5): $(median <"$work/tray_rss") kB"

# A running instance in the tray; second launches with --tray leave at once.
home="$work/tray"; mkdir -p "$home"
HOME="$home" "$bin" --tray >/dev/null 2>&1 &
first=$!
pids+=("$first")
until [ -S "$home/.local/share/Tidewell/tidewell-official.sock" ]; do sleep 0.05; done
for i in $(seq 20); do
  t0=$(date +%s%N); HOME="$home" "$bin" --tray; t1=$(date +%s%N)
  echo "$(ms "$t0" "$t1")"
done | median | sed 's/^/second --tray launch, exit time (median of 20): /; s/$/ ms/'

sleep 5  # the background step asks for memory relief after 3 s
echo "resident memory in the tray after relief (--tray start): $(awk '/VmRSS/ {print $2, $3}' /proc/$first/status)"

# For comparison: the same instance with its main window shown.
HOME="$home" "$bin" >/dev/null 2>&1 || true  # forwarded: the running instance shows its window
until xdotool search --onlyvisible --pid "$first" --name '^Tidewell$' >/dev/null 2>&1; do sleep 0.05; done
sleep 5
echo "resident memory with the main window shown: $(awk '/VmRSS/ {print $2, $3}' /proc/$first/status)"
kill "$first"

HOME="$work/ipc" node bench/ipc_roundtrip.mjs "$bin" 500
