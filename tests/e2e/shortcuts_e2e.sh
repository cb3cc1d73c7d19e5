#!/usr/bin/env bash
# End-to-end checks of the menu's Shortcuts section in the built program on a display of its own
# (Xvfb with openbox) with mousepad, signed in against the stand-in service, driven with xdotool
# through the toolbar's menu button ("[DEBUG] toolbar items:"), the menu's close control
# ("[DEBUG] menu items:") and the section's controls ("[DEBUG] shortcuts items:").
#
#   shortcuts_e2e.sh capture PROGRAM STANDIN  in the Fast field Escape, then Ctrl+Alt+F, then
#                                             "Done": "Saved Fast: Ctrl + Alt + F" and the keys
#                                             stored; "On": "Fast shortcut turned On"; the
#                                             stand-in holds shortcut_set and shortcut_toggle;
#                                             Ctrl+Alt+F on mousepad's selection then runs a fast
#                                             enhancement (from smart mode) that replaces it;
#                                             after "Off" the chord does nothing
#   shortcuts_e2e.sh reset   PROGRAM STANDIN  "Reset all" restores ctrl, c, c for Enhance and
#                                             leaves the Open menu shortcut as it was
#   shortcuts_e2e.sh typing  PROGRAM STANDIN  with the typing trigger on and no combos saved,
#                                             ";f" and "Done" in its Fast row store the four
#                                             combos with that change
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
token=demo-token-0000000000000000
text="this is a test of the sistem  and it works"
app_pid=

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; grep -v 'opacity\|raise()' "$f" | tail -n 40 >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 40 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}

desktop_begin shortcuts-e2e
desktop_x
desktop_standin "$standin"
control="http://127.0.0.1:$cport/control"
desktop_expected_enhancement "$text" "$token"
desktop_editor "$work/doc.txt" "$text"

case "$scenario" in
  capture) extra='"mode": "smart"' ;;
  reset) extra='"shortcut": ["ctrl", "shift", "e"], "shortcut_open_menu": ["ctrl", "alt", "m"], "shortcut_open_menu_enabled": true' ;;
  typing) extra='"addons": {"inline_trigger": true}' ;;
  *) fail "unknown scenario $scenario" ;;
esac
export VELLOQ_DEBUG=1
desktop_signed_in <<JSON
{"user_token": "$token", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 500, "y": 740}}, $extra}
JSON
out="$work/program.out"
for attempt in 1 2 3; do
  "$program" >"$out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  wait_for 50 grep -q '^\[INSTANCE\]' "$out"
  grep -q '^\[INSTANCE\] Could not acquire' "$out" || break
  wait "$app_pid" 2>/dev/null
  mkdir -p "$work/appdata$attempt" && cp -r "$APPDATA/Quorlan" "$work/appdata$attempt/"
  export APPDATA="$work/appdata$attempt"
done
settings="$APPDATA/Quorlan/settings.json"

# ---- what is on the screen ----
toolbar_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1; }
menu_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan Menu$' 2>/dev/null | head -n1; }
menu_shown() { [ -n "$(menu_window)" ]; }
# A toast is a window titled with its text (matched literally).
toast_shown() {
  local pattern
  pattern=$(printf '%s' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g')
  [ -n "$(xdotool search --all --onlyvisible --pid "$app_pid" --name "^$pattern\$" 2>/dev/null)" ]
}
await_toast() { wait_for 40 toast_shown "$1" || fail "no toast \"$1\""; }
geometry_of() {  # window -> "X Y W H"
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
lines_of() { grep -c "^\[DEBUG\] $1 items:" "$out"; }
# The geometry "x,y,w,h" of an item of the latest diagnostics line of a kind.
item_of() { grep "^\[DEBUG\] $1 items:" "$out" | tail -n1 | tr ' ' '\n' | grep "^$2=" | cut -d= -f2; }
click_item() {  # kind, key, window
  local geometry X Y
  geometry=$(item_of "$1" "$2")
  [ -n "$geometry" ] || fail "no position for $1 item $2"
  IFS=, read -r ix iy iw ih <<<"$geometry"
  read -r X Y _ _ <<<"$(geometry_of "$3")"
  xdotool mousemove $((X + ix + iw / 2)) $((Y + iy + ih / 2)) click 1
}
# Waits for a newer line of the section's places than `seen`.
await_items() {
  local seen=$1
  wait_for 30 sh -c "[ \$(grep -c '^\[DEBUG\] shortcuts items:' '$out') -gt $seen ]" ||
    fail "no new places of the section ($2)"
}
# Wheel turns over the section until the item's middle lies in the visible part of its canvas.
scroll_to_item() {
  local key=$1 seen geometry canvas cx cy cw ch iy ih
  for _ in $(seq 20); do
    geometry=$(item_of shortcuts "$key")
    canvas=$(item_of shortcuts canvas)
    [ -n "$geometry" ] && [ -n "$canvas" ] || fail "no places for $key and the canvas"
    IFS=, read -r _ iy _ ih <<<"$geometry"
    IFS=, read -r cx cy cw ch <<<"$canvas"
    ((iy + ih / 2 > cy + 10 && iy + ih / 2 < cy + ch - 10)) && return 0
    seen=$(lines_of shortcuts)
    read -r X Y _ _ <<<"$(geometry_of "$menu")"
    xdotool mousemove $((X + cx + cw / 2)) $((Y + cy + ch / 2)) click 5
    await_items "$seen" "scrolling to $key"
    sleep 0.3  # the glide ends; its last places are written
  done
  fail "$key did not scroll into view"
}
setting() { jq -c "$1" "$settings"; }
events_named() {
  curl -s "$control/requests?path=/log-session" |
    jq -c --arg e "$1" '[.requests[] | select(.json.event_type == $e) | .json.event_data]'
}
enhancements() { curl -s "$control/requests?path=/enhance" | jq '.requests | length'; }

# The menu opened by the toolbar's button, on its default section.
open_menu() {
  local seen
  seen=$(lines_of shortcuts)
  sleep 0.3
  click_item toolbar menu "$toolbar"
  wait_for 30 menu_shown || fail "the menu did not open ($1)"
  menu=$(menu_window)
  await_items "$seen" "the menu shows Shortcuts ($1)"
  sleep 0.3
}
close_menu() {
  click_item menu close "$menu"
  wait_for 30 sh -c "[ -z \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan Menu\$' 2>/dev/null)\" ]" ||
    fail "the menu did not close"
}
# mousepad's text saved to its file, as it stands.
saved_text() {
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+s
  wait_for 30 sh -c "! xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad did not save"
  cat "$work/doc.txt"
}

desktop_shortcuts_ready
wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
  fail "no toolbar on screen"
toolbar=$(toolbar_window)
wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line"
sleep 1.5  # the reveal settles; the menu is built ahead
open_menu start

case "$scenario" in
  capture)
    click_item shortcuts field_shortcut_fast "$menu"
    sleep 0.3
    xdotool key Escape
    sleep 0.2
    menu_shown || fail "Escape in the field closed the menu"
    xdotool key ctrl+alt+f
    sleep 0.3
    click_item shortcuts shortcut_fast_action "$menu"
    await_toast "Saved Fast: Ctrl + Alt + F"
    [ "$(setting .shortcut_fast)" = '["ctrl","alt","f"]' ] || fail "shortcut_fast is $(setting .shortcut_fast)"
    [ "$(setting .shortcut_fast_updated_at | jq 'type')" = '"number"' ] || fail "no time stamp"
    click_item shortcuts shortcut_fast_on "$menu"
    await_toast "Fast shortcut turned On"
    [ "$(setting .shortcut_fast_enabled)" = true ] || fail "shortcut_fast_enabled is $(setting .shortcut_fast_enabled)"
    wait_for 30 sh -c "[ \"\$(curl -s '$control/requests?path=/log-session' | jq -c '[.requests[] | select(.json.event_type == \"shortcut_toggle\") | .json.event_data]')\" = '[{\"setting\":\"shortcut_fast\",\"enabled\":true}]' ]" ||
      fail "shortcut_toggle at the stand-in: $(events_named shortcut_toggle)"
    [ "$(events_named shortcut_set)" = '[{"setting":"shortcut_fast","enabled":false,"keys":["ctrl","alt","f"]}]' ] ||
      fail "shortcut_set at the stand-in: $(events_named shortcut_set)"
    close_menu

    # The chord on mousepad's selection: a fast enhancement that replaces it.
    xdotool windowactivate --sync "$editor" >/dev/null 2>&1
    sleep 0.3
    xdotool key --clearmodifiers ctrl+a
    sleep 0.2
    xdotool key ctrl+alt+f
    wait_for 100 sh -c "xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad's text did not change"
    wait_for 30 grep -q '^\[E2E_TIMING\] mode=fast' "$out" || fail "no fast enhancement"
    got=$(saved_text)
    [ "$got" = "$expected" ] || fail "mousepad holds '$got', expected '$expected'"
    [ "$(enhancements)" = 1 ] || fail "$(enhancements) enhancements reached the service"

    # Off: the chord does nothing.
    open_menu again
    click_item shortcuts shortcut_fast_off "$menu"
    await_toast "Fast shortcut turned Off"
    [ "$(setting .shortcut_fast_enabled)" = false ] || fail "shortcut_fast_enabled is $(setting .shortcut_fast_enabled)"
    close_menu
    xdotool windowactivate --sync "$editor" >/dev/null 2>&1
    sleep 0.3
    xdotool key --clearmodifiers ctrl+a
    sleep 0.2
    xdotool key ctrl+alt+f
    sleep 2.5
    [ "$(enhancements)" = 1 ] || fail "after Off the chord reached the service"
    xdotool getwindowname "$editor" | grep -q '^\*' && fail "after Off the chord changed mousepad's text"
    [ "$(cat "$work/doc.txt")" = "$expected" ] || fail "the file changed"
    ;;
  reset)
    click_item shortcuts reset_all "$menu"
    await_toast "Reset all enhancement shortcuts"
    [ "$(setting .shortcut)" = '["ctrl","c","c"]' ] || fail "shortcut is $(setting .shortcut)"
    [ "$(setting .shortcut_enabled)" = true ] || fail "shortcut_enabled is $(setting .shortcut_enabled)"
    for mode in fast smart manual; do
      [ "$(setting ".shortcut_$mode")" = '[]' ] || fail "shortcut_$mode is $(setting ".shortcut_$mode")"
    done
    [ "$(setting .shortcut_open_menu)" = '["ctrl","alt","m"]' ] || fail "shortcut_open_menu is $(setting .shortcut_open_menu)"
    [ "$(setting .shortcut_open_menu_enabled)" = true ] || fail "the Open menu shortcut was switched"
    [ "$(setting .shortcut_open_menu_updated_at)" = null ] || fail "the Open menu shortcut was reset"
    ;;
  typing)
    scroll_to_item it_field_fast
    click_item shortcuts it_field_fast "$menu"
    sleep 0.3
    xdotool type --delay 50 ';f'
    sleep 0.2
    click_item shortcuts it_fast_action "$menu"
    want='[{"sequence":".a","trigger":"enter","mode":"active","enabled":true},{"sequence":";f","trigger":"enter","mode":"fast","enabled":true},{"sequence":".s","trigger":"enter","mode":"smart","enabled":true},{"sequence":".m","trigger":"enter","mode":"manual","enabled":false}]'
    wait_for 30 sh -c "[ \"\$(jq -c .addons_config.inline_trigger.combos '$settings')\" = '$want' ]" ||
      fail "the combos are $(setting .addons_config.inline_trigger.combos)"
    [ "$(setting .addons.inline_trigger)" = true ] || fail "the typing trigger was switched off"
    ;;
esac
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "shortcuts_e2e $scenario: ok"
