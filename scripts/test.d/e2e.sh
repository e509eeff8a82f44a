#!/usr/bin/env bash
# The real application under Xvfb: the webview tests of the shell, then the
# end-to-end tests driven through WebKitWebDriver, each with a D-Bus session
# and a fresh home folder of its own.
# needs: build
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ ! -x build/tidewell ]; then
  echo "e2e: build/tidewell is missing; build the project first" >&2
  exit 1
fi
# The two-monitor break test runs its own Xorg with the dummy driver, and
# openbox on it; the quick panel's tests run openbox.
# The Wayland test runs weston with its headless back end and XWayland.
for tool in Xvfb dbus-run-session node xdotool openbox /usr/bin/WebKitWebDriver /usr/lib/xorg/Xorg xrandr xprop weston Xwayland; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is not installed (scripts/setup.sh --tests installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  end_leftovers || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the file.
source scripts/lib/xvfb.sh
start_xvfb 1280x1024x24 "$work" e2e

# What a file started may outlive it: the search helper's background index
# rebuild does by design, and the web engine's processes leave a moment after
# the app. Everything whose HOME lies in the work folder is ended, and waited
# for, after each file and before the folder goes, so nothing writes into a
# home while the next file runs or while it is removed.
end_leftovers() {
  local pid env pids=() left i
  for pid in /proc/[0-9]*; do
    pid="${pid#/proc/}"
    env="$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ")" || continue
    [[ $'\n'"$env" == *$'\nHOME='"$work"/* ]] && pids+=("$pid")
  done
  ((${#pids[@]})) || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for ((i = 0; ; i++)); do
    left=()
    for pid in "${pids[@]}"; do
      # Gone, or a zombie, which writes nothing more.
      [[ "$(cut -d')' -f2 "/proc/$pid/stat" 2>/dev/null)" == " "[^Z]* ]] && left+=("$pid")
    done
    ((${#left[@]})) || return 0
    ((i == 300)) && kill -KILL "${left[@]}" 2>/dev/null
    ((i == 600)) && { echo "e2e: processes that would not end: ${left[*]}" >&2; return 1; }
    sleep 0.1
  done
}

# Each file, and each native webview test, starts the application in a home
# folder of its own, fresh, so no test sees what an earlier one left.
source scripts/lib/node-test.sh
run() {
  local name="$1"
  shift
  mkdir -p "$work/home-$name"
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE \
    HOME="$work/home-$name" DISPLAY=":$(head -n1 "$work/display")" LANG=C.UTF-8 NO_AT_BRIDGE=1 \
    dbus-run-session -- "$@"
}

# Every test runs even when one before it failed; the failed ones are named
# at the end. Each end-to-end file runs with a backstop: a hung app must fail
# the run, not stall CI, and the failure names the case it hung in (node
# reports a case only once it has ended, and nothing more once stopped).
# Files named on the command line run alone (without the native tests).
failed=()
files=("$@")
if ((${#files[@]} == 0)); then
  files=(app/e2e/*.test.mjs)
  for native in build/app/web/app_web_test build/app/peek/app_peek_gtk_test; do
    run "$(basename "$native")" "$native" || failed+=("$native")
  done
fi
limit=600
for file in "${files[@]}"; do
  name="$(basename "$file" .test.mjs)"
  node_test_reporters "e2e-$name" "$work/running-$name.txt"
  status=0
  run "$name" timeout --kill-after=10 "$limit" node --test --test-concurrency=1 "${reporters[@]}" "$file" || status=$?
  # timeout's status when the limit fired: 124, or 137 when it took a KILL.
  if ((status == 124 || status == 137)); then
    doing="$(tail -n1 "$work/running-$name.txt" 2>/dev/null | cut -f2-)"
    stopped="stopped after $limit s, ${doing:-before its first case began}"
    echo "e2e: $file: $stopped" >&2
    # scripts/stress.sh counts it as the failure of that case.
    [ -z "${TW_TEST_FAILURES_DIR:-}" ] || printf '%s\t%s\n' "$file" "$stopped" >>"$TW_TEST_FAILURES_DIR/e2e-$name.txt"
    failed+=("$file ($stopped)")
  elif ((status)); then
    failed+=("$file")
  fi
  end_leftovers || failed+=("$file (what it started would not end)")
done
if ((${#failed[@]})); then
  echo "e2e: failed: ${failed[*]}" >&2
  exit 1
fi
