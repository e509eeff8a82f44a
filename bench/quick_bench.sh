#!/usr/bin/env bash
# Figures of the quick panel, measured on the real binary under Xvfb with
# openbox (a report, not a test): Alt+Space pressed to the panel mapped,
# active and holding the input focus, and to its page painted in it, cold
# (the first show of a run, which builds the window) and warm (shown before,
# hidden since); beside it, dmenu's start to its window mapped on the same
# display. The panel holds the keys typed before its page is ready, so the
# painted figure is the wait a user sees, not one that loses typing.
#
#   bench/quick_bench.sh [RUNS]     RUNS fresh starts (default 5)
#
# Each start is a --tray start (the application waiting in the background,
# its web engine not loaded yet) from a fresh home; each gives one cold
# figure and four warm ones. The times come from tw_x11_probe, one X client
# that presses the keys through XTest and watches for the result, so no
# process start lies inside them.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
bin="$PWD/build/tidewell"
probe="$PWD/build/app/tools/tw_x11_probe"
[ -x "$bin" ] || { echo "quick_bench: build/tidewell is missing; build the project first" >&2; exit 1; }
[ -x "$probe" ] || { echo "quick_bench: build/app/tools/tw_x11_probe is missing; build it first" >&2; exit 1; }
command -v openbox >/dev/null || { echo "quick_bench: openbox is not installed (scripts/setup.sh --tests installs it)" >&2; exit 1; }
if ! command -v dmenu >/dev/null; then
  # Only this comparison needs it, so the project's setup does not install it.
  echo "quick_bench: dmenu is missing; installing Debian's suckless-tools for the comparison" >&2
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends suckless-tools >/dev/null
fi

work="$(mktemp -d)"
pids=()
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/lib/xvfb.sh
start_xvfb 1280x1024x24 "$work" quick_bench
pids+=("$xvfb_pid")
export LANG=C.UTF-8 NO_AT_BRIDGE=1
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME WAYLAND_DISPLAY
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
# The stock openbox configuration binds Alt+Space itself; the tests' has no
# key bindings.
openbox --sm-disable --config-file "$PWD/app/e2e/openbox-rc.xml" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do "$probe" wm && break; sleep 0.05; done
"$probe" wm || { echo "quick_bench: openbox did not start" >&2; exit 1; }

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "none"}'; }
panel_gone() {
  for _ in $(seq 500); do [ -z "$("$probe" windows quick)" ] && return 0; sleep 0.01; done
  echo "quick_bench: the panel did not hide" >&2
  return 1
}
# "shown painted" in milliseconds, or the run's failure on a timeout.
timed_press() {
  local t
  t="$("$probe" press-paint quick 20000)" || { echo "quick_bench: the panel did not show and paint within 20 s" >&2; return 1; }
  echo "$t"
}

for i in $(seq "$runs"); do
  home="$work/home$i"; mkdir -p "$home"
  HOME="$home" "$bin" --tray >"$work/app$i.log" 2>&1 &
  app=$!
  for _ in $(seq 1000); do [ -S "$home/.local/share/Tidewell/tidewell-official.sock" ] && break; sleep 0.01; done
  # The shortcut is registered once the shell has set up; leave it a moment.
  sleep 1
  timed_press >>"$work/cold"
  for _ in 1 2 3 4; do
    xdotool key alt+space   # over the focused panel: hides it
    panel_gone
    sleep 0.3
    timed_press >>"$work/warm"
  done
  kill "$app"; wait "$app" 2>/dev/null || true
  app=""
done

for _ in $(seq 10); do
  "$probe" spawn-map dmenu >>"$work/dmenu" || { echo "quick_bench: dmenu did not map a window" >&2; exit 1; }
done

column() { awk -v c="$1" '{print $c}' "$2"; }
report() {
  local what="$1" file="$2" count="$3" c
  for c in 1 2; do
    local label="shown and focused"
    [ "$c" = 2 ] && label="painted"
    echo "Alt+Space to the quick panel $label, $what (median of $count): $(column "$c" "$file" | median) ms  [all: $(column "$c" "$file" | sort -n | paste -sd' ')]"
  done
}
report cold "$work/cold" "$runs"
report warm "$work/warm" "$((runs * 4))"
echo "dmenu start to its window mapped (median of 10): $(median <"$work/dmenu") ms  [all: $(sort -n "$work/dmenu" | paste -sd' ')]"
