# Sourced by the end-to-end scripts.
#
# wait_for N COMMAND...: waits up to N tenths of a second for COMMAND to succeed.
wait_for() {
  local tries=$1
  shift
  for ((t = 0; t < tries; t++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# start_x_and_wm WORKDIR starts a private Xvfb on a free
# display (Xvfb picks it and reports it through -displayfd) with openbox on it, exports DISPLAY
# and appends both process ids to the caller's `pids` array. On a busy machine either can fail
# to come up (a display number reported before the server takes clients, a window manager that
# gives up on its first connection), so the pair is started afresh up to three times. Returns 1
# after printing both logs when it never comes up.
start_x_and_wm() {
  local work=$1 attempt xvfb wm i
  for attempt in 1 2 3; do
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
    xvfb=$!
    pids+=("$xvfb")
    for i in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    if [ -s "$work/display" ]; then
      export DISPLAY=":$(head -n1 "$work/display")"
      for i in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
      openbox --sm-disable >"$work/openbox.log" 2>&1 &
      wm=$!
      pids+=("$wm")
      for i in $(seq 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
        kill -0 "$wm" 2>/dev/null || break
        sleep 0.05
      done
      kill "$wm" 2>/dev/null || true
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  done
  sed 's/^/  xvfb> /' "$work/xvfb.err" >&2
  sed 's/^/  openbox> /' "$work/openbox.log" >&2 2>/dev/null || true
  return 1
}
