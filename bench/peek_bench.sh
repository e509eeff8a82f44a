#!/usr/bin/env bash
# The preview window's first paint of a 1 MB text file and of a 200-page PDF,
# measured on the real binary under Xvfb with openbox and its own session bus
# (a report, not a test): cold (the first opening of a run, which builds the
# window) and warm.
# The measuring is bench/peek_bench.mjs's.
#
#   bench/peek_bench.sh [RUNS] [WARM_PER_RUN]     defaults 5 and 5
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/tidewell ] || { echo "peek_bench: build/tidewell is missing; build the project first" >&2; exit 1; }
for tool in Xvfb dbus-run-session node openbox /usr/bin/WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "peek_bench: $tool is not installed (scripts/setup.sh --tests installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/lib/xvfb.sh
start_xvfb 1280x1024x24 "$work" peek_bench
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u WAYLAND_DISPLAY \
  LANG=C.UTF-8 NO_AT_BRIDGE=1 dbus-run-session -- node bench/peek_bench.mjs "$@"
