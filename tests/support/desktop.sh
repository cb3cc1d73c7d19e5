# shellcheck shell=bash
# The desktop of one end-to-end run, sourced by the scripts under tests/e2e, tests/xvfb and
# bench. A run gets a folder of its own ($work) and an environment that shares nothing with the
# user's session or with other runs beside it: its own home, configuration, data, cache and
# runtime folders (the program's single-instance lock lives in the runtime folder, so two runs
# that shared one would refuse each other's start), no session bus, no Wayland, and none of the
# program's own variables. On that it starts, as the scenario asks, a private X server with a
# window manager, a tray host, the stand-in service and mousepad. One trap ends every process
# the run started and removes $work.
#
#   desktop_begin NAME          $work (/tmp/quorlan-NAME-XXXXXX), the private folders, the trap
#   desktop_x [WxHxD]           Xvfb on a free display with openbox; exports DISPLAY
#   desktop_tray                trayer, once its panel is on the root window
#   desktop_session_bus         a private D-Bus session bus (the standard session services, so
#                               the accessibility bus starts from it on demand); exports
#                               DBUS_SESSION_BUS_ADDRESS
#   desktop_accessibility_bus   the accessibility bus started on the session bus, once it answers
#   desktop_standin PROGRAM [PORT]
#                               the stand-in service; sets standin_pid, port, cport (its control
#                               port) and url
#   desktop_editor FILE [TEXT]  mousepad on FILE (holding TEXT when given), with the focus; sets
#                               editor (its window) and editor_pid
#   desktop_at_exit COMMAND     runs COMMAND in the trap, before the processes are ended
#   desktop_expected_enhancement TEXT TOKEN
#                               what the stand-in makes of TEXT, into `expected`
#   desktop_signed_in <<JSON    the settings file (standard input) of a start as the built
#                               program against the stand-in, and the environment that keeps it
#                               there
#   desktop_shortcuts_ready     waits for start-up's shortcuts, then gives the editor the focus
#   desktop_keyring             a script run inside dbus-run-session, which handed the bus over
#                               in E2E_SESSION_BUS: that bus again, and gnome-keyring on
#                               it with the run's login keyring created and unlocked
#
# A script adds each process it starts itself to the `pids` array, so the trap ends it too, and
# defines `fail MESSAGE` (print what helps, exit non-zero) after sourcing this file; every helper
# here reports through it.

# wait_for N COMMAND...: waits up to N tenths of a second for COMMAND to succeed.
wait_for() {
  local tries=$1 t
  shift
  for ((t = 0; t < tries; t++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Until the script defines its own.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

pids=()
desktop_exit_steps=()

desktop_at_exit() { desktop_exit_steps+=("$1"); }

desktop_cleanup() {
  local step i pid t live=() jobs_now
  for step in "${desktop_exit_steps[@]}"; do eval "$step" || true; done
  # Only processes of this run not waited for yet: an id the script has reaped may belong to
  # another process by now.
  jobs_now=" $(jobs -p | tr '\n' ' ') "
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    [[ "$jobs_now" == *" ${pids[i]} "* ]] && live+=("${pids[i]}")
  done
  # Newest first, each one gone before the next is ended: the program goes before the service
  # and the display it talks to (a display that vanishes under a program still quitting makes
  # it crash, which would only be noise here).
  for pid in "${live[@]}"; do
    kill "$pid" 2>/dev/null || true
    # A process that ignores SIGTERM must not hold the run (and CTest) up.
    for ((t = 0; t < 30; t++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  [ -n "${work:-}" ] && rm -rf "$work"
}

desktop_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/quorlan-$1-XXXXXX")
  trap desktop_cleanup EXIT
  # A run ended by a signal (CTest's timeout, Ctrl+C) cleans up as well.
  trap 'exit 143' TERM
  trap 'exit 130' INT

  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
  export XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
  export XDG_RUNTIME_DIR="$work/run"
  export APPDATA="$work/appdata" LOCALAPPDATA="$work/localappdata"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$APPDATA" "$LOCALAPPDATA"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"

  # Everything on the private X server: Qt and GTK never pick a Wayland session of the user's,
  # and nothing reaches the user's session bus or accessibility bus.
  export QT_QPA_PLATFORM=xcb GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  # The program's own switches come from the script alone.
  local name
  for name in $(compgen -v VELLOQ_) $(compgen -v QUORLAN_); do unset "$name"; done
}

# x_server_start LOGDIR [WxHxD] starts Xvfb on a free display (Xvfb picks it and reports it
# through -displayfd) with openbox on it, exports DISPLAY and sets X_SERVER_PID and WM_PID. On a
# busy machine either can fail to come up (a display number reported before the server takes
# clients, a window manager that gives up on its first connection), so the pair is started
# afresh up to three times. Returns 1 after printing both logs when it never comes up.
# (desktop_x is the way for a run; scripts that only need a display use this and x_server_stop.)
X_SERVER_PID=""
WM_PID=""
x_server_start() {
  local logs=$1 screen=${2:-1280x800x24} attempt i
  for attempt in 1 2 3; do
    rm -f "$logs/display"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$logs/display" 2>"$logs/xvfb.out" &
    X_SERVER_PID=$!
    for ((i = 0; i < 200; i++)); do [ -s "$logs/display" ] && break; sleep 0.05; done
    if [ -s "$logs/display" ]; then
      export DISPLAY=":$(head -n1 "$logs/display")"
      for ((i = 0; i < 200; i++)); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
      openbox --sm-disable >"$logs/openbox.out" 2>&1 &
      WM_PID=$!
      # The window manager is up once it has announced itself on the root window.
      for ((i = 0; i < 200; i++)); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
        kill -0 "$WM_PID" 2>/dev/null || break
        sleep 0.05
      done
      kill "$WM_PID" 2>/dev/null || true
      wait "$WM_PID" 2>/dev/null || true
    fi
    kill "$X_SERVER_PID" 2>/dev/null || true
    wait "$X_SERVER_PID" 2>/dev/null || true
  done
  X_SERVER_PID="" WM_PID=""
  sed 's/^/  xvfb> /' "$logs/xvfb.out" >&2
  sed 's/^/  openbox> /' "$logs/openbox.out" >&2 2>/dev/null || true
  return 1
}

x_server_stop() {
  local pid
  for pid in $WM_PID $X_SERVER_PID; do kill "$pid" 2>/dev/null || true; done
  for pid in $WM_PID $X_SERVER_PID; do wait "$pid" 2>/dev/null || true; done
  X_SERVER_PID="" WM_PID=""
}

desktop_x() {
  x_server_start "$work" "${1:-1280x800x24}" || fail "the X server or openbox did not start"
  pids+=("$X_SERVER_PID" "$WM_PID")
}

desktop_tray() {
  trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.out" 2>&1 &
  pids+=($!)
  wait_for 100 sh -c 'xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"' || fail "no tray host"
}

desktop_session_bus() {
  rm -f "$work/dbus.address"
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/dbus.address" \
    >"$work/dbus.out" 2>&1 &
  pids+=($!)
  wait_for 100 grep -qs . "$work/dbus.address" || fail "the session bus did not start"
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/dbus.address")
  export DBUS_SESSION_BUS_ADDRESS
  # The accessibility bus's launcher, once something started it, is a child of the session bus:
  # it goes first, while the session bus is there to collect it, and takes its bus along.
  desktop_at_exit desktop_stop_accessibility_bus
}

desktop_stop_accessibility_bus() {
  local pid
  pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.Bus 2>/dev/null |
    awk '/uint32/ {print $2}')
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  wait_for 30 sh -c "! kill -0 $pid 2>/dev/null"
}

desktop_accessibility_bus() {
  wait_for 100 sh -c 'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress 2>/dev/null | grep -q "string \"unix"' ||
    fail "the accessibility bus did not start"
}

# The service listens on loopback only; it prints its ports as one line of JSON once both
# listeners are up. A PORT of its last run brings it back where a client expects it.
desktop_standin() {
  local program=$1
  rm -f "$work/standin.json"
  "$program" --host 127.0.0.1 --port "${2:-0}" --control-port 0 >"$work/standin.json" 2>"$work/standin.out" &
  standin_pid=$!
  pids+=("$standin_pid")
  wait_for 100 grep -qs '"control_port"' "$work/standin.json" || fail "the stand-in service did not start"
  port=$(head -n1 "$work/standin.json" | jq -r .port)
  cport=$(head -n1 "$work/standin.json" | jq -r .control_port)
  url="http://127.0.0.1:$port"
}

desktop_editor() {
  local file=$1 title
  if [ $# -ge 2 ]; then printf '%s' "$2" >"$file"; else : >>"$file"; fi
  # No server: this process owns the window, so nothing else of the user's is asked to open it.
  mousepad --disable-server "$file" >"$work/mousepad.out" 2>&1 &
  editor_pid=$!
  pids+=("$editor_pid")
  title=$(basename "$file" | sed 's/[][\.*^$]/\\&/g')
  editor=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$editor_pid" --name "$title" 2>/dev/null | head -n1) || true
  [ -n "$editor" ] || fail "mousepad did not open"
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1 || xdotool windowfocus --sync "$editor" >/dev/null 2>&1 || true
  wait_for 30 sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = \"$editor\" ]" || fail "mousepad has no focus"
}

desktop_expected_enhancement() {
  expected=$(curl -s -H 'Content-Type: application/json' \
    -d "$(jq -nc --arg t "$1" --arg k "$2" '{token: $k, text: $t}')" "$url/enhance" | jq -r .enhanced_text)
  # The request leaves a record and costs a credit: both go again.
  curl -s -d '{}' "http://127.0.0.1:$cport/control/reset" >/dev/null
  [ -n "$expected" ] && [ "$expected" != "$1" ] || fail "the stand-in does not improve the text (gave '$expected')"
}

desktop_signed_in() {
  # The update check's release look-up stays on loopback too (no release is published there).
  export VELLOQ_BACKEND_URL="$url" QUORLAN_BUILT_PROGRAM=1 QUORLAN_RELEASE_API_BASE="$url"
  mkdir -p "$APPDATA/Quorlan"
  cat >"$APPDATA/Quorlan/settings.json"
}

desktop_shortcuts_ready() {
  # The shortcut is live once start-up has registered it (the program's log says so).
  wait_for 150 grep -qs '\[STARTUP\] Hotkeys registered' "$APPDATA/Quorlan/app.log" ||
    fail "start-up did not register the shortcuts"
  sleep 0.5  # the foreground tracker has seen the editor
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1
}

desktop_keyring() {
  [ -n "${E2E_SESSION_BUS:-}" ] || fail "desktop_keyring needs the bus of dbus-run-session"
  export DBUS_SESSION_BUS_ADDRESS=$E2E_SESSION_BUS
  # The password on standard input creates and unlocks the login keyring. (No pipeline: the
  # trap ends the processes it finds among the jobs, and a pipeline's job is its first process.)
  gnome-keyring-daemon --foreground --unlock --components=secrets <<<'quorlan-e2e-keyring' \
    >"$work/keyring.out" 2>&1 &
  pids+=($!)
  wait_for 100 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"' ||
    fail "gnome-keyring did not come up on the session bus"
}
