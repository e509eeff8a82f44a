#!/usr/bin/env bash
# The ports and connections lists with 5,000 open sockets, as the main page
# gets them, beside `ss -tulnp` and `ss -tunap` reading the same table in the
# same run (a report, not a test); on the real binary under Xvfb with its own
# session bus. The measuring is bench/ports_bench.mjs's.
#
#   bench/ports_bench.sh [ROUNDS]     default 30
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/tidewell ] || { echo "ports_bench: build/tidewell is missing; build the project first" >&2; exit 1; }
for tool in Xvfb dbus-run-session node ss /usr/bin/WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "ports_bench: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done
# The sockets' holder needs a file descriptor for each.
ulimit -n "$(ulimit -Hn)"

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/lib/xvfb.sh
start_xvfb 1280x1024x24 "$work" ports_bench
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u WAYLAND_DISPLAY \
  HOME="$work" LANG=C.UTF-8 NO_AT_BRIDGE=1 dbus-run-session -- node bench/ports_bench.mjs "$@"
