#!/usr/bin/env bash
# The real application under Xvfb with its own D-Bus session and a fresh
# home folder: the webview tests of the shell, then the end-to-end tests
# driven through WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ ! -x build/tidewell ]; then
  echo "e2e: build/tidewell is missing; build the project first" >&2
  exit 1
fi
# The two-monitor break test runs its own Xorg with the dummy driver; the
# quick panel's tests run openbox.
for tool in Xvfb dbus-run-session node xdotool openbox /usr/bin/WebKitWebDriver /usr/lib/xorg/Xorg xrandr xprop; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the file.
source scripts/lib/xvfb.sh
start_xvfb 1280x1024x24 "$work" e2e

home="$work/home"
mkdir -p "$home"
run() {
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u WAYLAND_DISPLAY \
    HOME="$home" DISPLAY=":$(head -n1 "$work/display")" LANG=C.UTF-8 NO_AT_BRIDGE=1 \
    dbus-run-session -- "$@"
}

run build/app/shell/app_shell_test
run build/app/peek/app_peek_gtk_test
# One file at a time, each with a backstop: a hung app must fail the run,
# not stall CI. WebKitGTK 2.50's content process has been seen to abort now
# and then in its own allocator ("pas panic: ... Alloc bit not set"), taking
# the page and the file's later tests with it; a file that failed that way,
# and only that way, is run once more, and the log keeps the first run.
status=0
for file in app/e2e/*.test.mjs; do
  log="$work/$(basename "$file").log"
  if run timeout --kill-after=10 600 node --test --test-concurrency=1 "$file" 2>&1 | tee "$log"; then
    continue
  fi
  if grep -q "pas panic" "$log"; then
    echo "e2e: $file: the web engine aborted in its allocator; running the file once more, from a fresh home" >&2
    home="$work/home-again-$(basename "$file")"
    mkdir -p "$home"
    again=0
    run timeout --kill-after=10 600 node --test --test-concurrency=1 "$file" || again=$?
    home="$work/home"
    [ "$again" -eq 0 ] && continue
  fi
  status=1
done
exit "$status"
