#!/usr/bin/env bash
# Many page calls in flight, answered and dropped on another thread, in a real
# webview: fails when a web engine object is freed off the main thread or the
# engine aborts. TIDEWELL_IPC_STRESS_ROUNDS rounds of 500 calls (200 makes the
# 100,000 calls that used to end the app).
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -x build/app/web/app_web_test ] || { echo "ipc stress: build app_web_test first" >&2; exit 1; }
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
source scripts/lib/xvfb.sh
start_xvfb 1280x1024x24 "$work" "ipc stress"
HOME="$work" TIDEWELL_IPC_STRESS_ROUNDS="${TIDEWELL_IPC_STRESS_ROUNDS:-200}" dbus-run-session -- \
  build/app/web/app_web_test --gtest_filter='*FreeEngineObjectsOnTheMainThread*'
