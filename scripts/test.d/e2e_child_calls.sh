#!/usr/bin/env bash
# The end-to-end tests make their synchronous child calls through
# app/e2e/sync_child.mjs, which limits how long each may take: a call taken
# from node:child_process itself, to a tool that hangs, holds its file until
# e2e.sh's limit stops it, with no case failed by name. A file that takes one
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."

# `import { ...Sync... } from`, `{ ...Sync... } = await import(`, and the
# whole module under one name (`import * as cp`, `import cp`).
from='(from\s*|=\s*await\s+import\(\s*)["'"'"']node:child_process["'"'"']'
pattern='(\{[^}]*Sync\b[^}]*\}|\*\s*as\s+\w+|import\s+\w+)\s*'"$from"
bad=0
for file in app/e2e/*.mjs; do
  [ "$file" != app/e2e/sync_child.mjs ] || continue
  if grep -qzP "$pattern" "$file"; then
    echo "e2e child calls: $file takes a synchronous call from node:child_process; take it from ./sync_child.mjs" >&2
    bad=$((bad + 1))
  fi
done
((bad == 0))
