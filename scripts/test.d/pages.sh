#!/usr/bin/env bash
# Builds the pages into app/ui/dist and runs the page tests in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/../../app/ui"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run --silent build
# The catalogues have a script of their own (catalogues.sh).
tests=()
for t in test/*.test.mjs; do
  [ "$t" = test/catalogues.test.mjs ] || tests+=("$t")
done
source ../../scripts/lib/node-test.sh
node_test_reporters pages
# One browser serves every file (a fresh context for each page still): each
# file starting and stopping its own costs more than most of its tests.
exec {browser_fd}< <(exec node tools/browser-server.mjs)
browser_pid=$!
trap 'kill "$browser_pid" 2>/dev/null || true' EXIT
read -r -u "$browser_fd" TW_BROWSER_WS || { echo "pages: the browser did not start" >&2; exit 1; }
export TW_BROWSER_WS
node --test "${reporters[@]}" "${tests[@]}"
