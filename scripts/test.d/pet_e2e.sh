#!/usr/bin/env bash
# The desktop pet on a real X display: Xvfb with a compositor (xcompmgr),
# the pet program tw_pet_demo over an ordinary window that reports the
# clicks it gets, and xdotool as the user. Checks that the pet appears on
# the floor of the screen, walks, can be picked up, carried and dropped when
# dragging is on, and lets clicks through when it is off; without the
# compositor, stroking the pet brings up its speech bubble, light and with
# no black round its outline. Every step waits on what it means (a window,
# a pixel, a line of the pet program's output) up to a deadline, never for
# a fixed time. Screenshots go to build/pet-e2e/.
# needs: build
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${BUILD_DIR:-build}"
demo="$build/app/tools/tw_pet_demo"
shot="$build/app/tools/tw_x11_shot"
probe="$build/app/tools/tw_x11_probe"
for tool in "$demo" "$shot" "$probe"; do
  [ -x "$tool" ] || { echo "pet-e2e: $tool is missing; build the project first" >&2; exit 1; }
done
for tool in Xvfb xcompmgr xdotool; do
  command -v "$tool" >/dev/null || { echo "pet-e2e: $tool is not installed (scripts/setup.sh --tests installs it)" >&2; exit 1; }
done

out="$build/pet-e2e"
rm -rf "$out"
mkdir -p "$out"
work="$(mktemp -d)"
xvfb_pid="" comp_pid="" demo_pid=""
cleanup() {
  for pid in "$demo_pid" "$comp_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "pet-e2e: FAIL: $*" >&2; exit 1; }

# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds; fails (status
# 1) once SECONDS have passed without. The deadlines are generous: a busy
# machine only makes a step slower, never a check weaker.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
# The pet program has printed this line (it prints "count KEY" for every
# usage count of the pets).
said() { grep -qx -- "$1" "$work/demo.out" 2>/dev/null; }

source scripts/lib/xvfb.sh
start_xvfb 1280x800x24 "$work" pet-e2e
xcompmgr >"$work/xcompmgr.log" 2>&1 &
comp_pid=$!
wait_for 20 "$probe" composited || fail "the compositor did not start"

# Starts the pet program; waits until the first pet is on screen. The
# machine's state (its load, the hour) must not give the pets a mood: its
# bubble would stand where the stroked pet's bubble is looked for.
start_demo() {
  mkdir -p "$work/home"
  env -u XDG_DATA_HOME HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11 \
    "$demo" --below --moods 0 "$@" >"$work/demo.out" 2>"$work/demo.err" &
  demo_pid=$!
  wait_for 60 grep -q '^first-pet-ms' "$work/demo.out" && return 0
  cat "$work/demo.err" >&2
  fail "no pet appeared"
}
stop_demo() {
  kill "$demo_pid" 2>/dev/null || true
  wait "$demo_pid" 2>/dev/null || true
  demo_pid=""
}

# Where the pet is: "X0 Y0 X1 Y1" of what differs from the desktop, once
# the pet is drawn (a window just mapped may not have painted yet).
find_pet() {
  local line end=$((SECONDS + 20))
  until line="$("$shot" "$out/$1.png")" && [ "${line#found }" != "none" ]; do
    [ "$SECONDS" -lt "$end" ] || fail "$1: the pet is not on screen"
    sleep 0.1
  done
  set -- ${line#found }
  echo "$1 $2 $3 $4"
}

# ---- dragging on ----
# With this seed the pet sets off as soon as it has stood for a second
# (with another it may sit down first, for up to a minute).
start_demo --drag 1 --seed 1
echo "pet-e2e: $(cat "$work/demo.out")"
read -r x0 y0 x1 y1 < <(find_pet appears)
[ "$y1" -ge 795 ] || fail "the pet is not standing on the floor (its bottom is at $y1)"
[ $((x1 - x0)) -ge 60 ] && [ $((y1 - y0)) -ge 50 ] || fail "the pet is too small: $x0 $y0 $x1 $y1"

# It walks: within 40 s its place on the floor changes (a busy machine may
# make it run).
moved="" end=$((SECONDS + 40))
while [ -z "$moved" ] && [ "$SECONDS" -lt "$end" ]; do
  read -r a0 b0 a1 b1 < <(find_pet walks)
  if [ $((a0 - x0)) -gt 20 ] || [ $((x0 - a0)) -gt 20 ]; then moved=yes; else sleep 0.2; fi
done
[ -n "$moved" ] || fail "the pet did not walk"
echo "pet-e2e: walked from x $x0 to x $a0"

stop_demo

# Picked up and carried. A pet that stays where it is (wandering off) is
# easier to catch: hold the pointer over it until it takes the pointer (it
# gets a window of its own), press, carry it up to the middle, let go.
start_demo --drag 1 --wander 0
read -r x0 y0 x1 y1 < <(find_pet before-drag)
grab_x=$(((x0 + x1) / 2)); grab_y=$((y1 - 20))
xdotool mousemove "$grab_x" "$grab_y"
# The pet's own window (its id) is as wide as the pet; its floor's strip
# spans the screen.
own_window() {
  xdotool search --onlyvisible --name '^Mibo$' getwindowgeometry %@ 2>/dev/null |
    awk '/^Window / { id = $2 } /Geometry:/ { split($2, g, "x"); if (g[1] < 600 && !found) { print id; found = 1 } }
         END { exit !found }'
}
wait_for 20 own_window >/dev/null || fail "the pet under the pointer did not take the pointer"
read -r x0 y0 x1 y1 < <(find_pet before-press)
grab_x=$(((x0 + x1) / 2)); grab_y=$((y1 - 20))
xdotool mousemove "$grab_x" "$grab_y"
# The press goes to the window that takes input under the pointer: the pet's.
own=$(own_window) || fail "the pet gave up the pointer resting on it"
takes_press() { [ "$("$probe" at "$grab_x" "$grab_y")" = "$own" ]; }
wait_for 20 takes_press || fail "the pet's window does not take the press at $grab_x $grab_y"
xdotool mousedown 1
# The hand carries it in ten steps; each waits until the pet's window has
# followed the pointer.
window_top() { xdotool getwindowgeometry "$own" 2>/dev/null | awk '/Position:/ { split($2, p, ","); print p[2] }'; }
followed() {
  local now
  now=$(window_top)
  [ -n "$now" ] && [ "$now" != "$top" ] && top=$now
}
top=$(window_top)
for step in $(seq 1 10); do
  xdotool mousemove $((grab_x + (640 - grab_x) * step / 10)) $((grab_y + (300 - grab_y) * step / 10))
  wait_for 20 followed || fail "the carried pet did not follow the pointer (step $step)"
done
carried() {
  read -r c0 d0 c1 d1 < <(find_pet carried) || return 1
  [ "$c0" -lt 640 ] && [ "$c1" -gt 600 ] && [ "$d1" -lt 700 ]
}
wait_for 20 carried || fail "the pet did not follow the pointer: $c0 $d0 $c1 $d1"
xdotool mouseup 1
# The pet takes the release (and counts the drag) in its next pass.
wait_for 20 said "count pet.dragged" || fail "the pet did not take the release"
read -r e0 f0 e1 f1 < <(find_pet dropped)
[ "$f1" -lt 700 ] || fail "the pet was not left up where it was dropped (its bottom is at $f1)"
[ "$e0" -lt 640 ] && [ "$e1" -gt 600 ] || fail "the pet was not dropped in the middle: $e0 $f0 $e1 $f1"
! grep -q below-click "$work/demo.out" || fail "the press on the pet reached the window below"
echo "pet-e2e: carried to $e0 $f0 $e1 $f1"
# Dropped high, it stays up a while (longer while the pointer rests by it),
# then hops down to the floor.
xdotool mousemove 40 40
landed() {
  read -r g0 h0 g1 h1 < <(find_pet landed) || return 1
  [ "$h1" -ge 795 ]
}
wait_for 40 landed || fail "the dropped pet never came down to the floor"
stop_demo

# ---- dragging off: clicks pass through ----
start_demo --drag 0 --wander 0
read -r x0 y0 x1 y1 < <(find_pet click-through)
# Drawn lines of the pet, against the desktop round it (the box stops at the
# screen's bottom); a faded pet has none.
strong_lines() {
  TW_SHOT_COUNT=1 "$shot" "$out/$1.png" $((x0 - 4)) $((y0 - 4)) $((x1 - x0 + 9)) $((y1 - y0 + 5)) |
    awk '{ print $6 }'
}
opaque=$(strong_lines click-through-opaque)
cx=$(((x0 + x1) / 2)); cy=$(((y0 + y1) / 2 + 10))
xdotool mousemove "$cx" "$cy"
# Once the pet has faded under the pointer it has seen the pointer on it, and
# would have taken it if it were going to.
faded() { [ "$(strong_lines click-through-faded)" -lt $((opaque / 4)) ]; }
wait_for 20 faded || fail "the pet did not fade under the pointer"
xdotool click 1
wait_for 20 said "below-click $cx $cy" || fail "the click on the pet did not reach the window below"
stop_demo

# ---- without a compositor: stroking brings up the speech bubble ----
# There a window shows black wherever it is transparent, so the window is
# cut to what it draws; the bubble's round corners must not show black.
# Nor can a window show what lies behind it, so the faded pet under the
# stroking pointer must not turn dark: its bubble stays light.
kill "$comp_pid" 2>/dev/null || true
wait "$comp_pid" 2>/dev/null || true
comp_pid=""
uncomposited() { ! "$probe" composited; }
wait_for 20 uncomposited || fail "the compositor did not stop"
start_demo --drag 0 --wander 0 --react 1 --seed 1
read -r x0 y0 x1 y1 < <(find_pet uncomposited)
# Stroke it (the pointer back and forth over its middle, at a hand's pace)
# until it counts the stroke and shows its bubble above its head. The
# bubble is the light thing there (the pet has nothing as light, and a
# stroked pet may stand up into that band).
cx=$(((x0 + x1) / 2)); cy=$(((y0 + y1) / 2 + 5)); d=$(((x1 - x0) / 6))
stroke() {
  for _ in $(seq 6); do
    xdotool mousemove $((cx - d)) "$cy"; sleep 0.08
    xdotool mousemove $((cx + d)) "$cy"; sleep 0.08
  done
}
black="" light=""
bubble_shows() {
  read -r _ black _ light _ < <(TW_SHOT_COUNT=1 "$shot" "$out/bubble.png" \
    $((x0 - 10)) $((y0 - 40)) $((x1 - x0 + 20)) 42) || return 1
  [ "$light" -ge 200 ]
}
! bubble_shows || fail "a bubble shows before the pet is stroked (see $out/bubble.png)"
shown="" end=$((SECONDS + 60))
while [ -z "$shown" ] && [ "$SECONDS" -lt "$end" ]; do
  stroke
  if said "count pet.petted" && wait_for 3 bubble_shows; then shown=yes; fi
done
said "count pet.petted" || fail "stroking the pet was not noticed"
[ -n "$shown" ] ||
  fail "stroking the pet brought up no light speech bubble above its head: $light light pixels (see $out/bubble.png)"
[ "$black" -lt 40 ] || fail "the bubble shows $black black pixels round its outline (see $out/bubble.png)"
echo "pet-e2e: bubble without a compositor: black $black light $light"
stop_demo

echo "pet-e2e: ok (screenshots in $out)"
