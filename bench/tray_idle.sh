#!/usr/bin/env bash
# The whole app's idle cost in the tray with every module on (a report, not
# a test). One Xvfb with its own session bus, a PulseAudio server of the
# run's own with a recording source (so the microphone probe has a sound
# server to watch, as on a desktop), and Tidewell from a fresh home: first
# run done, every module switched on, nobody at the display. Over one window
# (default 600 s, after a settling time) it reports the processor time and
# the wake-ups of the whole process tree (children it ran and reaped
# included) and of its busiest threads, against a goal of 0.2 % of a core.
# A shorter window gives a quicker, rougher figure.
#
#   bash bench/tray_idle.sh [SECONDS] [SETTLE_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
settle="${2:-15}"
bin="$PWD/${BUILD_DIR:-build}/tidewell"
[ -x "$bin" ] || { echo "tray_idle: build tidewell first (cmake --build build --target tidewell)" >&2; exit 1; }

source bench/lib/proc_cost.sh
idle_desktop tray_idle

sound="no sound server"
if [ -x /usr/bin/pulseaudio ] && [ -x /usr/bin/pactl ]; then
  export PULSE_SERVER="unix:$work/pulse/native" PULSE_RUNTIME_PATH="$work/pulse/runtime" PULSE_STATE_PATH="$work/pulse/state"
  mkdir -p "$work/pulse"
  HOME="$work/pulse" /usr/bin/pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --load="module-null-source source_name=benchmic" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" >"$work/pulse.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do /usr/bin/pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  /usr/bin/pactl info >/dev/null 2>&1 && sound="a PulseAudio server of its own" ||
    echo "tray_idle: the PulseAudio server did not start; measuring without one" >&2
fi

tw_home="$work/tidewell"
mkdir -p "$tw_home/.local/share/Tidewell"
{
  printf 'schema_version = 1\nmode = "pro"\nnotice_version = 10\n'
  for id in disk.usage autostart.items autostart.watch pet.desktop reminder.break network.ports network.connections \
    browser.extensions search.files privacy.camera_mic power.awake app.launch app.telemetry app.update; do
    printf '\n[modules."%s"]\nenabled = true\n' "$id"
  done
  # The network work of these two is a daily ping and an update check, not
  # idle cost; it stays off so the run needs no network.
  printf '\n[modules."app.telemetry".toggles]\ndaily_ping = false\n'
  printf '\n[modules."app.update".toggles]\nauto_check = false\n'
} >"$tw_home/.local/share/Tidewell/config.toml"

HOME="$tw_home" "$bin" --tray >"$work/tidewell.log" 2>&1 &
tw=$!
pids+=("$tw")

for _ in $(seq 200); do
  [ -S "$tw_home/.local/share/Tidewell/tidewell-official.sock" ] && break
  kill -0 "$tw" 2>/dev/null || { cat "$work/tidewell.log" >&2; echo "tray_idle: tidewell left at start" >&2; exit 1; }
  sleep 0.05
done
sleep "$settle"
kill -0 "$tw" 2>/dev/null || { cat "$work/tidewell.log" >&2; echo "tray_idle: tidewell left at start" >&2; exit 1; }

snapshot "$tw" >"$work/tw0"
t0=$(date +%s%N)
sleep "$seconds"
snapshot "$tw" >"$work/tw1"
t1=$(date +%s%N)
kill -0 "$tw" 2>/dev/null || echo "tray_idle: tidewell left during the window" >&2

echo "== Tidewell in the tray, every module on, $sound, over $(( (t1 - t0) / 1000000000 )) s (after ${settle} s to settle); goal: at most 0.200% of a core"
report "Tidewell --tray, whole process tree" "$work/tw0" "$work/tw1"
# The threads that cost the most, one line each.
cut -d' ' -f6- "$work/tw1" | grep -vx -- '-' | sort -u | while IFS= read -r comm; do
  report "  thread $comm" "$work/tw0" "$work/tw1" "$comm"
done | sort -t'(' -k2 -rn | head -8
echo "threads at the end (count name): $(cut -d' ' -f6- "$work/tw1" | grep -vx -- '-' | sort | uniq -c | sed 's/^ *//' | paste -sd, - | sed 's/,/, /g')"
echo "processes below tidewell at the end: $(( $(tree "$tw" | wc -l) - 1 ))"
