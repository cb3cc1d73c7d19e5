#!/usr/bin/env bash
# The guide's Guided Setup step in the built program on a display of its own (Xvfb with openbox
# and a tray host) with mousepad, against the stand-in service, driven with xdotool through the
# places the step writes ("[DEBUG] guide items:", relative to the guide window).
#
#   guide_steps_e2e.sh setup PROGRAM STANDIN
#     The demo account signs in through the sign-in window with its guide in progress at step 3
#     and the automatic opening owed: the guide opens on Guided Setup. "Ctrl + Shift + 1" typed
#     into the Enhance field and Set: "Enhance shortcut updated.", the settings hold ctrl, shift,
#     1 and the stand-in the event shortcut_set; that chord on mousepad's selection runs an
#     enhancement that replaces it. "Light": the theme is saved, the toolbar and the guide are
#     drawn in the light colours. "Hide": the toolbar goes to the tray and, redrawn, the chip
#     reads "Unhide".
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
email=demo@quorlan.local
password=demo-password
token=demo-token-0000000000000000
text="this is a test of the sistem  and it works"
app_pid=

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -i 'quorlan\|guide\|login' >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; grep -v 'opacity\|raise()' "$f" | tail -n 40 >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 60 "$APPDATA/Quorlan/app.log" >&2; }
  [ -s "$APPDATA/Quorlan/settings.json" ] && { echo "--- settings" >&2; jq -c 'with_entries(select(.key | test("onboarding|shortcut|theme")))' "$APPDATA/Quorlan/settings.json" >&2; }
  exit 1
}

[ "$scenario" = setup ] || fail "unknown scenario $scenario"

desktop_begin guide-steps-e2e
desktop_x 1280x800x24
desktop_tray
desktop_standin "$standin"
control="http://127.0.0.1:$cport/control"
desktop_expected_enhancement "$text" "$token"
desktop_editor "$work/doc.txt" "$text"

export VELLOQ_DEBUG=1
# Signed out, the account's guide started in this edition and left at step 3 with the terms
# accepted, and its automatic opening owed. The toolbar stands below the guide (both stay on
# top), so it covers none of the step's controls.
jq -n --arg e "$email" --arg site "$url" '{
  legal_site_url: $site, theme: "dark", onboarding_account_key: $e,
  pos_by_account: {($e): {x: 100, y: 748}},
  onboarding_seen_version_by_account: {($e): "2026.08.v2"},
  onboarding_started_version_by_account: {($e): "2026.08.v2"},
  onboarding_completed_version_by_account: {($e): null},
  onboarding_last_step_by_account: {($e): 3}, onboarding_tos_accepted_by_account: {($e): true},
  onboarding_auto_open_done_by_account: {($e): false},
  onboarding_force_auto_open_once: true, onboarding_force_auto_open_once_email: $e}' >"$work/settings.json"
desktop_signed_in <"$work/settings.json"
settings="$APPDATA/Quorlan/settings.json"
out="$work/program.out"
"$program" >"$out" 2>&1 &
app_pid=$!
pids+=($app_pid)

setting() { jq -c "$1" "$settings"; }
events_named() {
  curl -s "$control/requests?path=/log-session" |
    jq -c --arg e "$1" '[.requests[] | select(.json.event_type == $e) | .json.event_data]'
}
enhancements() { curl -s "$control/requests?path=/enhance" | jq '.requests | length'; }
guide_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Guide & Setup$' 2>/dev/null | head -n1; }
login_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Login$' 2>/dev/null | head -n1; }
toolbar_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1; }
has() { [ -n "$("$1")" ]; }
toast_shown() {
  local pattern
  pattern=$(printf '%s' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g')
  [ -n "$(xdotool search --all --onlyvisible --pid "$app_pid" --name "^$pattern\$" 2>/dev/null)" ]
}
await_toast() { wait_for 40 toast_shown "$1" || fail "no toast \"$1\""; }
items_lines() { grep -c '^\[DEBUG\] guide items:' "$out"; }
# The geometry "x,y,w,h" of an item of the latest places line (keys: field, set, clear,
# chip_light:Light, chip_tray:Hide, ...).
item_of() { grep '^\[DEBUG\] guide items:' "$out" | tail -n1 | tr ' ' '\n' | grep "^$1=" | cut -d= -f2; }
click_item() {
  local geometry ix iy iw ih X Y WIDTH HEIGHT SCREEN WINDOW
  geometry=$(item_of "$1")
  [ -n "$geometry" ] || fail "no place for $1: $(grep '^\[DEBUG\] guide items:' "$out" | tail -n1)"
  IFS=, read -r ix iy iw ih <<<"$geometry"
  eval "$(xdotool getwindowgeometry --shell "$guide")"
  xdotool mousemove $((X + ix + iw / 2)) $((Y + iy + ih / 2)) click 1
}
await_items() {
  wait_for 40 sh -c "[ \$(grep -c '^\[DEBUG\] guide items:' '$out') -gt $1 ]" || fail "the step was not drawn again ($2)"
}
# The colour "#RRGGBB" of one pixel of a window.
pixel() {
  import -window "$1" -crop "1x1+$2+$3" txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -n1 | tr 'a-f' 'A-F'
}
saved_text() {
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+s
  wait_for 30 sh -c "! xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad did not save"
  cat "$work/doc.txt"
}

# Sign-in; the guide opens by itself on Guided Setup.
wait_for 150 has login_window || fail "the sign-in window did not open"
wait_for 300 grep -qs 'Visibility failsafe triggered' "$APPDATA/Quorlan/app.log" || fail "the start-up fail-safe never looked"
sleep 0.2
xdotool windowactivate --sync "$(login_window)" 2>/dev/null
xdotool type --delay 5 "$email"
xdotool key Tab
xdotool type --delay 5 "$password"
xdotool key Return
wait_for 200 has guide_window || fail "the guide did not open after the sign-in"
guide=$(guide_window)
wait_for 50 grep -q '^\[DEBUG\] guide items:' "$out" || fail "the guide did not open on Guided Setup"
wait_for 100 has toolbar_window || fail "no toolbar on screen"
toolbar=$(toolbar_window)
sleep 1.5  # the reveal settles

# Set: the typed chord is stored, announced and armed.
click_item field
sleep 0.2
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "Ctrl + Shift + 1"
sleep 0.2
click_item set
await_toast "Enhance shortcut updated."
[ "$(setting .shortcut)" = '["ctrl","shift","1"]' ] || fail "shortcut is $(setting .shortcut)"
[ "$(setting .shortcut_enabled)" = true ] || fail "shortcut_enabled is $(setting .shortcut_enabled)"
wait_for 30 sh -c "[ \"\$(curl -s '$control/requests?path=/log-session' | jq -c '[.requests[] | select(.json.event_type == \"shortcut_set\") | .json.event_data]')\" = '[{\"setting\":\"shortcut\",\"enabled\":true,\"keys\":[\"ctrl\",\"shift\",\"1\"]}]' ]" ||
  fail "shortcut_set at the stand-in: $(events_named shortcut_set)"

# The chord on mousepad's selection: an enhancement that replaces it.
sleep 0.5
xdotool windowactivate --sync "$editor" >/dev/null 2>&1
sleep 0.3
xdotool key --clearmodifiers ctrl+a
sleep 0.2
xdotool key ctrl+shift+1
wait_for 150 sh -c "xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad's text did not change"
got=$(saved_text)
[ "$got" = "$expected" ] || fail "mousepad holds '$got', expected '$expected'"
[ "$(enhancements)" = 1 ] || fail "$(enhancements) enhancements reached the service"

# Light: saved, the toolbar reskinned, the guide re-coloured.
toolbar_dark=$(pixel "$toolbar" 3 3)
guide_dark=$(pixel "$guide" 300 20)
seen=$(items_lines)
click_item chip_light:Light
await_items "$seen" "after Light"
wait_for 30 sh -c "jq -e '.theme == \"light\"' '$settings' >/dev/null" || fail "theme is $(setting .theme)"
sleep 0.5
toolbar_light=$(pixel "$toolbar" 3 3)
guide_light=$(pixel "$guide" 300 20)
[ -n "$toolbar_dark" ] && [ "$toolbar_light" != "$toolbar_dark" ] ||
  fail "the toolbar kept its colour $toolbar_dark ($toolbar_light)"
[ -n "$guide_dark" ] && [ "$guide_light" != "$guide_dark" ] ||
  fail "the guide's title bar kept its colour $guide_dark ($guide_light)"
[ -n "$(item_of 'chip_light:Light')" ] || fail "no Light chip after the switch"

# Hide: the toolbar goes to the tray; redrawn, the chip reads Unhide.
seen=$(items_lines)
click_item chip_tray:Hide
await_items "$seen" "after Hide"
wait_for 50 sh -c "[ -z \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null | while read -r w; do xwininfo -id \$w | grep -q 'Width: 1\$' || echo \$w; done)\" ]" ||
  fail "the toolbar is still on screen"
wait_for 30 sh -c "jq -e '.start_in_tray == true' '$settings' >/dev/null" || fail "the toolbar did not go to the tray"
[ -n "$(item_of 'chip_tray:Unhide')" ] || fail "the tray chip does not read Unhide: $(grep '^\[DEBUG\] guide items:' "$out" | tail -n1)"
has guide_window || fail "the guide went with the toolbar"

kill -TERM "$app_pid"
wait "$app_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "the program ended with $rc"
echo "PASS: guide steps $scenario"
