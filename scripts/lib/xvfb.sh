# Sourced by the scripts that need an X display of their own.
#
# start_xvfb SCREEN WORK NAME: starts Xvfb on a free display with one
# screen of SCREEN (such as 1280x800x24), sets xvfb_pid and exports DISPLAY.
# Xvfb writes its display number to WORK/display and its log to
# WORK/xvfb.log; failures name NAME.
start_xvfb() {
  local screen="$1" work="$2" name="$3"
  # -noreset: without it the server resets each time its last client goes,
  # and a client that connects during the reset (the next test's first
  # program) is turned away; on a busy machine the reset takes long enough.
  Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp -noreset 5>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  # Xvfb writes its display number once it takes clients; a busy machine may
  # keep it a good while (a minute at most).
  for _ in $(seq 600); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "$name: Xvfb did not start" >&2; return 1; }
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "$name: Xvfb gave no display" >&2; return 1; }
  DISPLAY=":$(head -n1 "$work/display")"
  export DISPLAY
}
