#!/usr/bin/env bash
# The installed application, installed as a user installs it for themselves
# (`cmake --install --prefix ~/.local`) into a fresh home: its menu entry
# passes the desktop's checks and, with ~/.local/bin off PATH as a desktop
# session may have it, GLib still takes it, names it the handler of pet
# packages and starts the installed program from it. The installed program
# then runs under Xvfb where the build folder cannot be seen (a private mount
# namespace lays an empty folder over it), so anything it still takes from
# the build folder fails here; a search must find a file through the
# installed helper program. Last, the removal the README gives takes the
# files away and the desktop's caches forget Tidewell.
# needs: build
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${BUILD_DIR:-build}"
if [ ! -x "$build/tidewell" ]; then
  echo "install: $build/tidewell is missing; build the project first" >&2
  exit 1
fi
for tool in Xvfb dbus-run-session node unshare /usr/bin/WebKitWebDriver desktop-file-validate python3; do
  command -v "$tool" >/dev/null || { echo "install: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A space in the home's path: the entry's Exec line must quote the program.
home="$work/the home"
prefix="$home/.local"
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/tidewell" ] || { echo "install: no bin/tidewell in the prefix" >&2; exit 1; }
# The menu entry passes the desktop's own check, hints included.
entry="$prefix/share/applications/com.tidewell.desktop.desktop"
report="$(desktop-file-validate "$entry" 2>&1)" && [ -z "$report" ] ||
  { echo "install: the desktop entry does not validate: $report" >&2; exit 1; }
# Installed outside any DESTDIR, the install step brought the desktop's
# caches up to date: the pet package type, the menu entry and the icon.
for cache in share/mime/mime.cache share/applications/mimeinfo.cache share/icons/hicolor/icon-theme.cache; do
  [ -s "$prefix/$cache" ] || { echo "install: no $cache after the install" >&2; exit 1; }
done
grep -q 'application/x-tidewell-mibo=com.tidewell.desktop.desktop' "$prefix/share/applications/mimeinfo.cache" ||
  { echo "install: the menu entry is not listed for pet packages" >&2; exit 1; }
for helper in tidewell-find tidewell-pdf; do
  find "$prefix" -name "$helper" -type f -perm -u+x | grep -q . ||
    { echo "install: no $helper in the prefix" >&2; exit 1; }
done

source scripts/lib/xvfb.sh
start_xvfb 1280x1024x24 "$work" install

# Started from its menu entry as a desktop does, with a PATH that lacks
# ~/.local/bin: GLib takes the entry only when it can find the program it
# names. The launcher keeps the started process as its child; once it
# listens for later launches it is up, must be the installed program, and is
# asked to quit. Its output goes to the log, shown when something fails.
env -i HOME="$home" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin LANG=C.UTF-8 NO_AT_BRIDGE=1 \
  python3 - "$prefix" >"$work/launch.log" 2>&1 <<'EOF' || { cat "$work/launch.log" >&2; exit 1; }
import glob, os, signal, sys, time
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib

prefix = sys.argv[1]
entry = "com.tidewell.desktop.desktop"
try:
    info = Gio.DesktopAppInfo.new(entry)
except TypeError:  # PyGObject's word for a constructor that gave NULL
    info = None
if info is None:
    sys.exit("install: GLib does not take the menu entry: the menu would not show Tidewell")
handler = Gio.AppInfo.get_default_for_type("application/x-tidewell-mibo", False)
if handler is None or handler.get_id() != entry:
    sys.exit("install: pet packages have no handler")
pids = []
info.launch_uris_as_manager([], None, GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD,
                            None, None, lambda _info, pid, _data: pids.append(pid), None)
pid = pids[0]

def ended_within(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.waitpid(pid, os.WNOHANG)[0]:
            return True
        time.sleep(0.1)
    return False

deadline = time.monotonic() + 60
while not glob.glob(glob.escape(f"{prefix}/share/Tidewell") + "/tidewell-*.sock"):
    if os.waitpid(pid, os.WNOHANG)[0]:
        sys.exit("install: the program started from the menu entry ended")
    if time.monotonic() > deadline:
        os.kill(pid, signal.SIGKILL)
        sys.exit("install: the program started from the menu entry did not come up")
    time.sleep(0.1)
# GLib starts the entry through its helper gio-launch-desktop, which becomes
# the program under the same pid a moment later (a busy machine's moment):
# which program it became is asked once the program is up.
if os.path.realpath(f"/proc/{pid}/exe") != os.path.realpath(f"{prefix}/bin/tidewell"):
    os.kill(pid, signal.SIGKILL)
    sys.exit("install: the menu entry did not start the installed program")
os.kill(pid, signal.SIGTERM)
if not ended_within(60):
    os.kill(pid, signal.SIGKILL)
    sys.exit("install: the program started from the menu entry did not quit")
EOF

mkdir -p "$home/Documents"
echo "a file for the search to find" >"$home/Documents/needle-notes.txt"

# Root may make a mount namespace as it is; anyone else maps to root in a
# user namespace of their own first.
ns=(unshare --mount --propagation private)
[ "$(id -u)" = 0 ] || ns=(unshare --map-root-user --mount --propagation private)
hidden="$(cd "$build" && pwd)"
"${ns[@]}" env HIDDEN="$hidden" HOME_DIR="$home" PREFIX="$prefix" DISPLAY="$DISPLAY" bash -c '
  set -euo pipefail
  mount -t tmpfs -o size=1m tmpfs "$HIDDEN"
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u WAYLAND_DISPLAY \
    HOME="$HOME_DIR" LANG=C.UTF-8 NO_AT_BRIDGE=1 TIDEWELL_BINARY="$PREFIX/bin/tidewell" \
    dbus-run-session -- timeout --kill-after=10 300 node --test --test-concurrency=1 app/e2e/installed_search.mjs
'

# The removal the README gives: the files go, and the desktop's caches no
# longer hold the pet package type, the menu entry or the icon.
for cache in share/mime/mime.cache share/applications/mimeinfo.cache share/icons/hicolor/icon-theme.cache; do
  grep -saq -e x-tidewell-mibo -e com.tidewell.desktop "$prefix/$cache" ||
    { echo "install: $cache does not name Tidewell before the removal" >&2; exit 1; }
done
cmake -P "$build/uninstall.cmake" >/dev/null
while IFS= read -r file; do
  [ ! -e "$file" ] || { echo "install: the removal left $file" >&2; exit 1; }
done <"$build/install_manifest.txt"
for cache in share/mime/mime.cache share/applications/mimeinfo.cache share/icons/hicolor/icon-theme.cache; do
  ! grep -saq -e x-tidewell-mibo -e com.tidewell.desktop "$prefix/$cache" ||
    { echo "install: $cache still names Tidewell after the removal" >&2; exit 1; }
done
echo "install: ok"
