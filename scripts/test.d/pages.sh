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
node --test "${reporters[@]}" "${tests[@]}"
