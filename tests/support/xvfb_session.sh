# Sourced by scripts that need a real X display of their own: a private Xvfb on a free display
# number (Xvfb picks it and reports it through -displayfd) with openbox managing its windows,
# so several such scripts can run side by side. Sets DISPLAY; xvfb_stop ends both.

XVFB_PID=""
OPENBOX_PID=""

# xvfb_start [WIDTHxHEIGHTxDEPTH]
xvfb_start() {
  local screen="${1:-1280x800x24}"
  local fifo
  fifo="$(mktemp -u "${TMPDIR:-/tmp}/quorlan-xvfb.XXXXXX")"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  local num=""
  read -r -t 10 num <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$num" ]; then
    echo "xvfb_session: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$num"
  # The display number comes before the server takes clients on a busy machine; wait for it.
  local j
  for j in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  openbox >/dev/null 2>&1 &
  OPENBOX_PID=$!
  # The window manager is up once it has announced itself on the root window.
  local i
  for i in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then return 0; fi
    sleep 0.05
  done
  echo "xvfb_session: openbox did not start" >&2
  return 1
}

xvfb_stop() {
  local pid
  for pid in $OPENBOX_PID $XVFB_PID; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $OPENBOX_PID $XVFB_PID; do
    wait "$pid" 2>/dev/null || true
  done
  OPENBOX_PID=""
  XVFB_PID=""
}
