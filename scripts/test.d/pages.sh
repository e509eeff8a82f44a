#!/usr/bin/env bash
# Builds the pages into app/ui/dist and runs the page tests in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/../../app/ui"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run --silent build
# The catalogues have a script of their own (catalogues.sh).
# Files run side by side, each from its start to its end, and the run lasts
# until the last one ends: the longest (the largest, roughly) go first so that
# none of them starts late and runs on alone.
tests=()
while read -r t; do
  [ "$t" = test/catalogues.test.mjs ] || tests+=("$t")
done < <(ls -S test/*.test.mjs)
source ../../scripts/lib/node-test.sh
node_test_reporters pages
# One browser serves every file (a fresh context for each page still): each
# file starting and stopping its own costs more than most of its tests.
exec {browser_fd}< <(exec node tools/browser-server.mjs)
browser_pid=$!
trap 'kill "$browser_pid" 2>/dev/null || true' EXIT
read -r -u "$browser_fd" TW_BROWSER_WS || { echo "pages: the browser did not start" >&2; exit 1; }
export TW_BROWSER_WS
# node runs one file fewer than the cores at a time, which is one file alone
# on two cores; the work is in the browser, so keep at least two going.
concurrency="$(nproc)"
((concurrency >= 2)) || concurrency=2
node --test --test-concurrency="$concurrency" "${reporters[@]}" "${tests[@]}"
