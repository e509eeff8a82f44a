#!/usr/bin/env bash
# Keeps the layers pointing down: app -> modules -> platform -> core. A file
# may include from its own layer or one below it, never from one above; a
# file that does fails the run with the line that does it.
set -euo pipefail
cd "$(dirname "$0")/../.."

rank() {
  case "$1" in
    core) echo 0 ;;
    platform) echo 1 ;;
    modules) echo 2 ;;
    app) echo 3 ;;
    *) echo -1 ;;
  esac
}

bad=0
while IFS= read -r hit; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest#*:}"
  own="${file%%/*}"
  target="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([a-z]+)\/.*/\1/' <<<"$line")"
  if (($(rank "$target") > $(rank "$own"))); then
    echo "layers: $file includes from $target, a layer above $own: ${line}" >&2
    bad=$((bad + 1))
  fi
done < <(
  pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](core|platform|modules|app)/'
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git grep --untracked -nE "$pattern" -- 'core/*' 'platform/*' 'modules/*' 'app/*' ':!app/ui/node_modules' || true
  else
    grep -rnE --exclude-dir=node_modules "$pattern" core platform modules app || true
  fi
)

if ((bad)); then
  echo "layers: $bad include(s) point up; move the interface down or the file up" >&2
  exit 1
fi
echo "layers: every include points down"

# Inside app/, the folders stand in layers of their own (the shell on top,
# the windows below it, the web engine below them): an include from one
# folder to another must never be answered by one back, however far round.
edges="$(
  git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"app/[a-z0-9_]+/' -- 'app/*' ':!app/ui' |
    sed -E 's#^app/([a-z0-9_]+)/[^:]*:[0-9]+:[[:space:]]*\#[[:space:]]*include[[:space:]]*"app/([a-z0-9_]+)/.*#\1 \2#' |
    awk '$1 != $2' | sort -u
)"
if ! loop="$(tsort <<<"$edges" 2>&1 >/dev/null)" || [ -n "$loop" ]; then
  echo "layers: folders of app/ include each other in a loop:" >&2
  sed -n 's/^tsort: //p' <<<"$loop" | grep -v 'input contains a loop' | sed 's/^/  app\//' >&2
  exit 1
fi
echo "layers: the folders of app/ include one way"
