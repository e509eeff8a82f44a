# Sourced by the idle benchmarks: what a process tree costs while idle.
#
# tree PID: the process and every process below it.
# snapshot PID: one line per thread of the tree (see below).
# report LABEL BEFORE AFTER [COMM]: the difference of two snapshots taken
#   t0 and t1 nanoseconds since the epoch (globals set by the caller),
#   summed over the tree or over the threads named COMM.
# idle_desktop NAME: a work folder ($work), an Xvfb of 1920x1080 with a
#   session bus of its own for the programs measured, both ended (with
#   every pid the caller adds to $pids) and the folder removed on exit.

idle_desktop() {
  work="$(mktemp -d)"
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
  source scripts/lib/xvfb.sh
  start_xvfb 1920x1080x24 "$work" "$1"
  pids+=("$xvfb_pid")
  export LANG=C.UTF-8 NO_AT_BRIDGE=1
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  eval "$(dbus-launch --sh-syntax)"
  pids+=("$DBUS_SESSION_BUS_PID")
}

# The process and every process below it.
tree() {
  local queue=("$1") i=0 p t
  while [ "$i" -lt "${#queue[@]}" ]; do
    p="${queue[$i]}"; i=$((i + 1))
    echo "$p"
    for t in /proc/"$p"/task/*/children; do
      [ -r "$t" ] && for c in $(cat "$t" 2>/dev/null); do queue+=("$c"); done
    done
  done
}

# One line per thread of the tree: "pid tid ticks switches ns comm", ticks
# being the thread's utime + stime and ns its time on a processor from
# schedstat (the same figure to the nanosecond, where a tick is 10 ms). The
# comm comes last as it may hold spaces. Child processes already reaped show
# in their parent's cutime + cstime, one extra line per process with tid
# "reaped".
snapshot() {
  local p t
  for p in $(tree "$1"); do
    awk -v p="$p" '{ sub(/^.*\) /, ""); print p, "reaped", $14 + $15, 0, 0, "-" }' "/proc/$p/stat" 2>/dev/null || true
    for t in /proc/"$p"/task/*; do
      {
        awk '{ sub(/^.*\) /, ""); printf "%s ", $12 + $13 }' "$t/stat"
        awk '/^(non)?voluntary_ctxt_switches:/ { s += $2 } END { printf "%d ", s }' "$t/status"
        awk '{ printf "%s ", $1 }' "$t/schedstat"
        cat "$t/comm"
      } 2>/dev/null | sed "s|^|$p ${t##*/} |" || true
    done
  done
}

tick=$(getconf CLK_TCK)
# Differences per thread (a thread born in the window counts whole; one
# that ended in it is missed, and said so), summed as asked.
report() {
  local label="$1" before="$2" after="$3" only="${4:-}"
  awk -v label="$label" -v only="$only" -v tick="$tick" -v ns=$((t1 - t0)) '
    function keep(line,   c) { c = line; sub(/^[^ ]+ [^ ]+ [^ ]+ [^ ]+ [^ ]+ /, "", c); return only == "" || c == only }
    FNR == NR { if (keep($0)) { k = $1 " " $2; cpu[k] = $3; sw[k] = $4; run[k] = $5; name[k] = $6 }; next }
    keep($0) {
      k = $1 " " $2; n++
      ticks += $3 - cpu[k]; switches += $4 - sw[k]; oncpu += $5 - run[k]
      if ($2 != "reaped") threads++
      procs[$1] = 1
      delete cpu[k]
    }
    END {
      gone = 0; names = ""; for (k in cpu) { gone++; names = names " " name[k] }
      np = 0; for (p in procs) np++
      s = ns / 1e9
      printf "%-40s %7.0f ms processor time (%.3f%% of a core; on a processor %.1f ms)  %6.2f wake-ups/s  (%d thread(s) in %d process(es)%s)\n",
             label, 1000 * ticks / tick, 100 * ticks / tick / s, oncpu / 1e6, switches / s, threads, np,
             gone ? sprintf(", %d gone in the window:%s", gone, names) : ""
    }' "$before" "$after"
}
