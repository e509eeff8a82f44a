#!/usr/bin/env bash
# Figures of the application shell, measured on the real binary under Xvfb
# (a report, not a test): a second --tray launch's exit time, the IPC round
# trip of app_info, launch to main window shown, and resident memory in the
# background after memory relief.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/tidewell"
[ -x "$bin" ] || { echo "build/tidewell is missing" >&2; exit 1; }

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
