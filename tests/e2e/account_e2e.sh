#!/usr/bin/env bash
# End-to-end checks of the menu's Account section in the built program on a display of its own
# (Xvfb with openbox), signed in against the stand-in service, driven with xdotool through the
# toolbar's menu button and the section's own controls (found by the "[DEBUG] ... items:" lines).
#
#   account_e2e.sh reset   PROGRAM STANDIN  "Reset settings (factory reset)", "Yes": the settings
#                                           file holds the first-run defaults and the sign-in
#                                           monitor hint; the program ends and a new copy (another
#                                           process) runs, shows the sign-in window and takes the
#                                           hint; app.log and the local data folder stay. Ten
#                                           times over (signing in again through the sign-in
#                                           window each time), one program remains.
#   account_e2e.sh startup PROGRAM STANDIN  "Launch with Windows" On and Off write and remove the
#                                           autostart entry in the run's own configuration
#                                           folder; an entry made outside the program shows On
#                                           at the next start
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
token=demo-token-0000000000000000
email=demo@quorlan.local
password=demo-password
# Ten rounds of the factory reset; a sanitizer build, several times slower, takes fewer.
rounds=${RESET_E2E_ROUNDS:-10}

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -i 'quorlan\|login' >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 40 "$APPDATA/Quorlan/app.log" >&2; }
  [ -s "$APPDATA/Quorlan/settings.json" ] && { echo "--- settings.json" >&2; cat "$APPDATA/Quorlan/settings.json" >&2; }
  exit 1
}

desktop_begin account-e2e
desktop_x 1280x900x24
desktop_standin "$standin"
out="$work/program.out"
settings="$APPDATA/Quorlan/settings.json"
export VELLOQ_DEBUG=1
desktop_signed_in <<JSON
{"user_token": "$token", "last_login_email": "$email", "mode": "fast",
 "pos_by_account": {"$email": {"x": 440, "y": 840}}}
JSON

# The run's copies of the program: found by their environment, since a restarted copy is no
# child of this script. The trap ends them too.
program_pids() {
  local d
  for d in /proc/[0-9]*; do
    [ "$(cat "$d/comm" 2>/dev/null)" = quorlan ] || continue
    tr '\0' '\n' <"$d/environ" 2>/dev/null | grep -qxF "APPDATA=$APPDATA" && echo "${d#/proc/}"
  done
}
end_program_copies() {
  local p
  for p in $(program_pids); do kill "$p" 2>/dev/null; done
  for _ in $(seq 30); do [ -z "$(program_pids)" ] && return 0; sleep 0.1; done
  for p in $(program_pids); do kill -KILL "$p" 2>/dev/null; done
}
desktop_at_exit end_program_copies

toolbar_window() {  # pid
  xdotool search --all --onlyvisible --pid "$1" --name '^Quorlan$' 2>/dev/null | while read -r w; do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1
}
menu_window() { xdotool search --all --onlyvisible --pid "$1" --name '^Quorlan Menu$' 2>/dev/null | head -n1; }
login_window() { xdotool search --all --onlyvisible --pid "$1" --name '^Login$' 2>/dev/null | head -n1; }
# An item of the latest diagnostics line of that kind: its place in its window.
item_geometry() {  # kind, item
  grep "^\[DEBUG\] $1 items:" "$out" | tail -n1 | tr ' ' '\n' | grep "^$2=" | cut -d= -f2
}
# The screen point at the centre of a window-relative geometry.
centre_in() {  # geometry, window
  local X Y WIDTH HEIGHT SCREEN WINDOW ix iy iw ih
  [ -n "$1" ] || fail "no position to click"
  IFS=, read -r ix iy iw ih <<<"$1"
  eval "$(xdotool getwindowgeometry --shell "$2")"
  echo $((X + ix + iw / 2)) $((Y + iy + ih / 2))
}
click_in() {  # geometry, window
  local x y
  read -r x y <<<"$(centre_in "$1" "$2")"
  xdotool mousemove "$x" "$y" click 1
}
account_lines() { grep -c '^\[DEBUG\] account items:' "$out" 2>/dev/null || echo 0; }
wait_account_line() {  # count before
  wait_for 50 sh -c "[ \$(grep -c '^\[DEBUG\] account items:' '$out') -gt $1 ]"
}
# Wheel turns over the section until its end is in view.
scroll_to_end() {  # window
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + WIDTH * 2 / 3)) $((Y + HEIGHT / 2))
  for _ in $(seq 15); do xdotool click 5; sleep 0.05; done
  sleep 0.8
}

# The first copy, signed in: the toolbar, its menu, the Account section.
"$program" >"$out" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
  fail "no toolbar on screen"
toolbar=$(toolbar_window "$app_pid")
wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line"
sleep 1.5  # the splash builds the menu ahead; the reveal settles
menu_button=$(item_geometry toolbar menu)

open_account() {  # pid, toolbar window; sets `menu`
  click_in "$menu_button" "$2"
  wait_for 30 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $1 --name '^Quorlan Menu\$' 2>/dev/null)\" ]" ||
    fail "the menu did not open"
  menu=$(menu_window "$1")
  sleep 0.6
  [ -n "${nav_account:-}" ] || nav_account=$(item_geometry menu nav_account)
  click_in "$nav_account" "$menu"
  sleep 0.8
}

case "$scenario" in
  startup)
    entry="$XDG_CONFIG_HOME/autostart/quorlan.desktop"
    startup_state() { grep '^\[DEBUG\] account startup:' "$out" | tail -n1 | cut -d' ' -f4; }
    open_account "$app_pid" "$toolbar"
    wait_account_line 0 || fail "no account items line"
    [ "$(startup_state)" = off ] || fail "launch at login shows $(startup_state) without an entry"
    [ -e "$entry" ] && fail "an autostart entry exists before the click"
    before=$(grep -c '^\[DEBUG\] account startup:' "$out")
    click_in "$(item_geometry account startup_on)" "$menu"
    wait_for 30 test -f "$entry" || fail "On wrote no autostart entry at $entry"
    grep -qxF "Exec=\"$(readlink -f "$program")\"" "$entry" || fail "the entry does not start the program: $(cat "$entry")"
    wait_for 30 sh -c "[ \$(grep -c '^\[DEBUG\] account startup:' '$out') -gt $before ]"
    [ "$(startup_state)" = on ] || fail "the pills show $(startup_state) after On"
    sleep 0.3
    click_in "$(item_geometry account startup_off)" "$menu"
    wait_for 30 sh -c "[ ! -e '$entry' ]" || fail "Off left the autostart entry"
    sleep 0.3
    [ "$(startup_state)" = off ] || fail "the pills show $(startup_state) after Off"

    # An entry made outside the program: On at the next start's build.
    kill -TERM "$app_pid"
    wait "$app_pid" 2>/dev/null
    mkdir -p "$(dirname "$entry")"
    printf '[Desktop Entry]\nType=Application\nName=Quorlan\nExec=/bin/true\n' >"$entry"
    : >"$out"
    "$program" >"$out" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
      fail "no toolbar after the second start"
    toolbar=$(toolbar_window "$app_pid")
    sleep 1.5
    open_account "$app_pid" "$toolbar"
    wait_account_line 0 || fail "no account items line after the second start"
    [ "$(startup_state)" = on ] || fail "an entry made outside shows $(startup_state)"
    ;;

  reset)
    mkdir -p "$LOCALAPPDATA/Quorlan"
    echo "kept" >"$LOCALAPPDATA/Quorlan/marker"
    first_log_line=$(head -n1 "$APPDATA/Quorlan/app.log")
    [ -n "$first_log_line" ] || fail "app.log is empty"
    open_account "$app_pid" "$toolbar"
    wait_account_line 0 || fail "no account items line"
    scroll_to_end "$menu"
    reset_row=$(item_geometry account reset)
    [ -n "$reset_row" ] || fail "the reset row is not in view at the section's end"
    before=$(account_lines)
    click_in "$reset_row" "$menu"
    wait_account_line "$before" || fail "no account items line after the reset row"
    sleep 0.3
    reset_yes=$(item_geometry account reset_yes)
    [ -n "$reset_yes" ] || fail "the reset confirmation's Yes is not in view"
    current=$app_pid
    defaults=$(jq -nc --arg url "$url" '{shortcut: "ctrl+c+c", theme: "dark", user_token: "",
      last_user_token: "", backend_url: $url, pinned: false, minimalist: false, last_pos_x: null,
      last_pos_y: null, pin_corner: "bottom_right", mode: "fast"}')

    for round in $(seq "$rounds"); do
      failsafes=$(grep -c 'Visibility failsafe triggered' "$APPDATA/Quorlan/app.log")
      click_in "$reset_yes" "$menu"
      # What the reset wrote, before the new copy reads and changes it.
      snapshot=""
      for _ in $(seq 250); do
        snapshot=$(cat "$settings" 2>/dev/null)
        jq -e 'has("login_monitor_hint_x")' <<<"$snapshot" >/dev/null 2>&1 && break
        snapshot=""
        sleep 0.02
      done
      [ -n "$snapshot" ] || fail "round $round: the settings never held the sign-in monitor hint"
      jq -e --argjson d "$defaults" '(del(.addons, .login_monitor_hint_x, .login_monitor_hint_y) == $d)
        and (.addons | length > 0 and all(.[]; . == false))
        and (.login_monitor_hint_x | type == "number") and (.login_monitor_hint_y | type == "number")' \
        <<<"$snapshot" >/dev/null || fail "round $round: the settings are not the first-run defaults: $snapshot"

      # The copy that was running ends; another one runs.
      wait_for 50 sh -c "! kill -0 $current 2>/dev/null" || fail "round $round: the old copy ($current) still runs"
      wait "$current" 2>/dev/null
      new=""
      for _ in $(seq 100); do
        new=$(program_pids | grep -vx "$current" | head -n1)
        [ -n "$new" ] && break
        sleep 0.1
      done
      [ -n "$new" ] || fail "round $round: no new copy of the program runs"
      wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $new --name '^Login\$' 2>/dev/null)\" ]" ||
        fail "round $round: the new copy shows no sign-in window"
      [ "$(program_pids | wc -l)" -eq 1 ] || fail "round $round: $(program_pids | wc -l) copies run: $(program_pids | tr '\n' ' ')"
      # The sign-in window took the hint.
      wait_for 50 sh -c "! grep -q login_monitor_hint_x '$settings'" ||
        fail "round $round: the sign-in window left the monitor hint"
      [ "$(head -n1 "$APPDATA/Quorlan/app.log")" = "$first_log_line" ] || fail "round $round: app.log was replaced"
      [ "$(cat "$LOCALAPPDATA/Quorlan/marker" 2>/dev/null)" = kept ] || fail "round $round: the local data folder changed"
      current=$new
      [ "$round" -eq "$rounds" ] && break

      # Signed in again through the sign-in window (once the start-up fail-safe has looked, see
      # signin_e2e.sh), then the same clicks: the windows are laid out as before.
      wait_for 150 sh -c "[ \$(grep -c 'Visibility failsafe triggered' '$APPDATA/Quorlan/app.log') -gt $failsafes ]" ||
        fail "round $round: the new copy's start-up fail-safe never looked"
      sleep 0.3
      win=$(login_window "$current")
      xdotool windowactivate --sync "$win" 2>/dev/null
      sleep 0.3
      xdotool key ctrl+a BackSpace
      xdotool type --delay 5 "$email"
      xdotool key Tab
      xdotool type --delay 5 "$password"
      xdotool key Return
      wait_for 150 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $current --name '^Quorlan\$' 2>/dev/null | while read -r w; do xwininfo -id \$w | grep -q 'Width: 1\$' || echo \$w; done)\" ]" ||
        fail "round $round: no toolbar after signing in again"
      toolbar=$(toolbar_window "$current")
      sleep 1.5
      open_account "$current" "$toolbar"
      scroll_to_end "$menu"
      click_in "$reset_row" "$menu"
      sleep 0.6
    done
    ;;
  *) fail "unknown scenario $scenario" ;;
esac
echo "PASS: account $scenario"
