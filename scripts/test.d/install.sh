#!/usr/bin/env bash
# The installed application: `cmake --install` into a fresh prefix, then the
# installed program run under Xvfb where the build folder cannot be seen (a
# private mount namespace lays an empty folder over it), so anything it
# still takes from the build folder fails here. Checks that a search finds a
# file through the installed helper program.
# needs: build
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${BUILD_DIR:-build}"
if [ ! -x "$build/tidewell" ]; then
  echo "install: $build/tidewell is missing; build the project first" >&2
  exit 1
fi
for tool in Xvfb dbus-run-session node unshare /usr/bin/WebKitWebDriver desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "install: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/tidewell" ] || { echo "install: no bin/tidewell in the prefix" >&2; exit 1; }
# The menu entry passes the desktop's own check, hints included.
entry="$work/prefix/share/applications/com.tidewell.desktop.desktop"
report="$(desktop-file-validate "$entry" 2>&1)" && [ -z "$report" ] ||
  { echo "install: the desktop entry does not validate: $report" >&2; exit 1; }
# Installed outside any DESTDIR, the install step brought the desktop's
# caches up to date: the pet package type, the menu entry and the icon.
for cache in share/mime/mime.cache share/applications/mimeinfo.cache share/icons/hicolor/icon-theme.cache; do
  [ -s "$work/prefix/$cache" ] || { echo "install: no $cache after the install" >&2; exit 1; }
done
grep -q 'application/x-tidewell-mibo=com.tidewell.desktop.desktop' "$work/prefix/share/applications/mimeinfo.cache" ||
  { echo "install: the menu entry is not listed for pet packages" >&2; exit 1; }
for helper in tidewell-find tidewell-pdf; do
  find "$work/prefix" -name "$helper" -type f -perm -u+x | grep -q . ||
    { echo "install: no $helper in the prefix" >&2; exit 1; }
done

source scripts/lib/xvfb.sh
start_xvfb 1280x1024x24 "$work" install

mkdir -p "$work/home/Documents"
echo "a file for the search to find" >"$work/home/Documents/needle-notes.txt"

# Root may make a mount namespace as it is; anyone else maps to root in a
# user namespace of their own first.
ns=(unshare --mount --propagation private)
[ "$(id -u)" = 0 ] || ns=(unshare --map-root-user --mount --propagation private)
hidden="$(cd "$build" && pwd)"
"${ns[@]}" env HIDDEN="$hidden" WORK="$work" DISPLAY="$DISPLAY" bash -c '
  set -euo pipefail
  mount -t tmpfs -o size=1m tmpfs "$HIDDEN"
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u WAYLAND_DISPLAY \
    HOME="$WORK/home" LANG=C.UTF-8 NO_AT_BRIDGE=1 TIDEWELL_BINARY="$WORK/prefix/bin/tidewell" \
    dbus-run-session -- timeout --kill-after=10 300 node --test --test-concurrency=1 app/e2e/installed_search.mjs
'
echo "install: ok"
