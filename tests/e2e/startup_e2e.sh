#!/usr/bin/env bash
# End-to-end start-up checks of the built program on a display of its own (Xvfb with openbox,
# the trayer tray host and mousepad as the text window the user types in), against the stand-in
# service. Runs as the built program (QUORLAN_BUILT_PROGRAM=1).
#
#   startup_e2e.sh restore   PROGRAM STANDIN   hidden start in the tray, a second launch exits 0
#                                              and brings the toolbar back; focus stays in mousepad;
#                                              SIGTERM ends it with code 0 and one session end
#   startup_e2e.sh tray-exit PROGRAM STANDIN   Exit from the tray menu ends the program with code
#                                              0 and one session-end record at the service
#   startup_e2e.sh early-term PROGRAM STANDIN  SIGTERM while start-up still makes its windows
#                                              ends the program with code 0 and its exit steps
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
token=demo-token-0000000000000000

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -B2 -A4 -i 'trayer\|quorlan' >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

# ---- the desktop, the stand-in service and the text window that has the focus ----
desktop_begin e2e
desktop_x
desktop_tray
desktop_standin "$standin"
desktop_editor "$work/notes.txt"
focus_kept() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$editor" ] || fail "focus left mousepad ($1)"; }

# ---- the program, signed in and set to start in the tray ----
export VELLOQ_BACKEND_URL="$url" QUORLAN_BUILT_PROGRAM=1
# The update check's release look-up stays on loopback too (no release is published there).
export QUORLAN_RELEASE_API_BASE="$VELLOQ_BACKEND_URL"
mkdir -p "$APPDATA/Quorlan"
cat >"$APPDATA/Quorlan/settings.json" <<JSON
{"user_token": "$token", "start_in_tray": true, "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 400, "y": 300}}}
JSON

if [ "$scenario" = early-term ]; then
  "$program" >"$work/early.out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  # The first line of the log comes before the windows and the add-ons' start.
  until grep -qs 'App starting' "$APPDATA/Quorlan/app.log"; do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended by itself"
    sleep 0.005
  done
  kill -TERM "$app_pid"
  wait "$app_pid"
  rc=$?
  [ "$rc" -eq 0 ] || fail "SIGTERM during start-up ended the program with $rc"
  grep -q '^Application exiting.$' "$work/early.out" || fail "no exit line after a SIGTERM during start-up"
  echo "PASS: $scenario"
  exit 0
fi
"$program" >"$work/first.out" 2>&1 &
app_pid=$!
pids+=($app_pid)

# Window ids of the program by size: the 1 x 1 root (until the toolbar is built into it) and
# the tray icon the tray host embeds.
root_window() { xdotool search --all --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' && echo "$w"; done | head -n1; }
# The tray host's panel and the windows embedded in it, one per line.
tray_lines() { xwininfo -root -tree 2>/dev/null | grep -A6 '"panel": ("panel" "trayer")'; }
tray_icon_viewable() { tray_lines | grep -q '("quorlan" "Quorlan")'; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# The hidden start puts the icon in the tray once the toolbar is ready (here: after its retries).
wait_for 120 tray_icon_viewable || fail "no tray icon after the hidden start"
root=$(root_window)
[ -n "$root" ] || fail "no root window"
viewable "$root" && fail "the root window is visible while in the tray"
focus_kept "hidden start"

case "$scenario" in
  restore)
    started=$(date +%s%N)
    "$program" >"$work/second.out" 2>&1
    rc=$?
    elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
    [ "$rc" -eq 0 ] || fail "second launch exited with $rc"
    grep -q '^\[INSTANCE\] Could not acquire instance lock; exiting$' "$work/second.out" || fail "second launch lines"
    grep -q '^App is already running (tray). Exit it and retry.$' "$work/second.out" || fail "second launch lines"
    [ "$elapsed_ms" -lt 1500 ] || fail "second launch took ${elapsed_ms} ms"
    # A refused launch ends before the exit steps: nothing reached the service's session log.
    [ "$(curl -s "http://127.0.0.1:$cport/control/requests?path=/log-session" | grep -o '"event_type":"session_end"' | wc -l)" -eq 0 ] ||
      fail "the refused second launch sent a session end"
    wait_for 100 viewable "$root" || fail "the first copy did not show itself"
    gone=0
    for ((t = 0; t < 30; t++)); do tray_icon_viewable || { gone=1; break; }; sleep 0.1; done
    [ "$gone" = 1 ] || fail "the tray icon stayed after the restore"
    eval "$(xdotool getwindowgeometry --shell "$root")"
    [ "$X" = 400 ] && [ "$Y" = 300 ] || fail "restored at $X,$Y, not at the saved 400,300"
    sleep 1.2  # the fade-in runs its course
    focus_kept "restore"
    kill -0 "$app_pid" 2>/dev/null || fail "the first copy ended"
    # Ending the main loop another way (SIGTERM) runs the exit steps too, once.
    kill -TERM "$app_pid"
    wait "$app_pid"
    rc=$?
    [ "$rc" -eq 0 ] || fail "SIGTERM ended the program with $rc"
    count=$(curl -s "http://127.0.0.1:$cport/control/requests?path=/log-session" | grep -o '"event_type":"session_end"' | wc -l)
    [ "$count" -eq 1 ] || fail "$count session-end records after SIGTERM"
    grep -q '^Application exiting.$' "$work/first.out" || fail "no exit line"
    ;;
  tray-exit)
    icon=$(tray_lines | grep '("quorlan" "Quorlan")' | awk '{print $1}' | head -n1)
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    xdotool mousemove $((X + 5)) $((Y + 5)) click 3
    # The menu is a top-level window of the program's larger than the 1 x 1 root.
    wait_for 30 sh -c "xwininfo -root -children | grep '(\"quorlan\" \"Quorlan\")' | grep -qv ' 1x1+'" ||
      fail "the tray menu did not open"
    sleep 0.2
    xdotool key Up Return  # the last entry, "Exit"
    for ((t = 0; t < 50; t++)); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after Exit"
    wait "$app_pid"
    rc=$?
    [ "$rc" -eq 0 ] || fail "the program ended with $rc"
    records=$(curl -s "http://127.0.0.1:$cport/control/requests?path=/log-session")
    count=$(grep -o '"event_type":"session_end"' <<<"$records" | wc -l)
    [ "$count" -eq 1 ] || fail "$count session-end records at the service: $records"
    grep -q "\"token\":\"$token\"" <<<"$records" || fail "the session end does not carry the token"
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "PASS: $scenario"
