#!/usr/bin/env bash
# The break reminder's idle cost beside Workrave's (a report, not a test).
# One Xvfb with its own session bus runs both programs at the same time,
# each from a fresh home: Tidewell in the tray (first run done, only the
# break reminder switched on) and Debian's Workrave. Nobody touches the
# display, so both see an idle user. Over one shared window (default 600 s,
# after a settling time) it reports for each program:
#   - processor time: utime + stime of every thread of the process and of
#     its child processes, in ms (and the time on a processor from
#     schedstat, to the nanosecond, as a tick is 10 ms);
#   - wake-ups: voluntary + involuntary context switches summed over every
#     thread (/proc/PID/task/*/status), per second;
# and the same two figures for Tidewell's "break-reminder" thread alone.
# Workrave is not a dependency of the project; it is only the yardstick and
# is installed here with apt-get when missing (as root).
#
#   bash bench/reminder_idle.sh [SECONDS] [SETTLE_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
settle="${2:-15}"
bin="$PWD/${BUILD_DIR:-build}/tidewell"
[ -x "$bin" ] || { echo "reminder_idle: build tidewell first (cmake --build build --target tidewell)" >&2; exit 1; }

workrave="$(command -v workrave || true)"
if [ -z "$workrave" ]; then
  echo "reminder_idle: Workrave is not installed; installing the Debian package 'workrave' as the yardstick" >&2
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends workrave >&2
  else
    echo "reminder_idle: run 'sudo apt-get install workrave' first" >&2
    exit 1
  fi
  workrave="$(command -v workrave)" || { echo "reminder_idle: workrave still missing" >&2; exit 1; }
fi

source bench/lib/proc_cost.sh
idle_desktop reminder_idle

# Tidewell's home: onboarding finished (a mode chosen, the first-run notice
# seen) and every module that runs in the tray switched off except the
# break reminder, so the process holds the shell and the reminder only.
tw_home="$work/tidewell"
mkdir -p "$tw_home/.local/share/Tidewell"
{
  printf 'schema_version = 1\nmode = "pro"\nnotice_version = 10\n'
  for id in autostart.watch pet.desktop power.awake privacy.camera_mic; do
    printf '\n[modules."%s"]\nenabled = false\n' "$id"
  done
  # These two cannot be switched off; their network work can.
  printf '\n[modules."app.telemetry".toggles]\ndaily_ping = false\n'
  printf '\n[modules."app.update".toggles]\nauto_check = false\n'
  printf '\n[modules."reminder.break"]\nenabled = true\n'
} >"$tw_home/.local/share/Tidewell/config.toml"

wr_home="$work/workrave"
mkdir -p "$wr_home"

HOME="$tw_home" "$bin" --tray >"$work/tidewell.log" 2>&1 &
tw=$!
pids+=("$tw")
HOME="$wr_home" "$workrave" >"$work/workrave.log" 2>&1 &
wr=$!
pids+=("$wr")

for _ in $(seq 200); do
  [ -S "$tw_home/.local/share/Tidewell/tidewell-official.sock" ] && break
  kill -0 "$tw" 2>/dev/null || { cat "$work/tidewell.log" >&2; echo "reminder_idle: tidewell left at start" >&2; exit 1; }
  sleep 0.05
done
sleep "$settle"
kill -0 "$wr" 2>/dev/null || { cat "$work/workrave.log" >&2; echo "reminder_idle: workrave left at start" >&2; exit 1; }
grep -qx "break-reminder" /proc/"$tw"/task/*/comm ||
  echo "reminder_idle: no thread named break-reminder in tidewell (is the module running?)" >&2

snapshot "$tw" >"$work/tw0"; snapshot "$wr" >"$work/wr0"
t0=$(date +%s%N)
sleep "$seconds"
snapshot "$tw" >"$work/tw1"; snapshot "$wr" >"$work/wr1"
t1=$(date +%s%N)
for p in "$tw" "$wr"; do kill -0 "$p" 2>/dev/null || echo "reminder_idle: process $p left during the window" >&2; done

echo "== idle cost over $(( (t1 - t0) / 1000000000 )) s on one Xvfb, nobody at the keyboard (after ${settle} s to settle)"
report "Tidewell --tray, whole process tree" "$work/tw0" "$work/tw1"
report "Tidewell, break-reminder thread only" "$work/tw0" "$work/tw1" "break-reminder"
report "Workrave $(dpkg-query -W -f '${Version}' workrave 2>/dev/null), whole process tree" "$work/wr0" "$work/wr1"
echo "threads of Tidewell at the end (count name): $(cut -d' ' -f6- "$work/tw1" | grep -vx -- '-' | sort | uniq -c | sed 's/^ *//' | paste -sd, - | sed 's/,/, /g')"
