#!/usr/bin/env bash
# Checks the translation catalogues: same keys in every language, ICU messages
# that parse, placeholders that agree.
set -euo pipefail
cd "$(dirname "$0")/../../app/ui"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi
node --test test/catalogues.test.mjs
