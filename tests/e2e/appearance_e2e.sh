#!/usr/bin/env bash
# End-to-end checks of the menu's Appearance section in the built program on a display of its
# own (Xvfb 1920 x 1080 with openbox), signed in against the stand-in service, driven with
# xdotool through the toolbar's menu button ("[DEBUG] toolbar items:"), the menu's Appearance
# row ("[DEBUG] menu items:") and the section's controls ("[DEBUG] appearance items:").
#
#   appearance_e2e.sh opacity PROGRAM STANDIN  a drag of the slider past its left end stores
#                                              toolbar_opacity 10 and sets the toolbar's
#                                              _NET_WM_WINDOW_OPACITY to a tenth of the maximum;
#                                              a restart keeps both
#   appearance_e2e.sh buttons PROGRAM STANDIN  the full mock's run button stores a complete
#                                              toolbar_icons_full with play off and menu on, the
#                                              toolbar loses the button at once and the stand-in
#                                              holds the event; the mock's menu button does
#                                              nothing
#   appearance_e2e.sh corner  PROGRAM STANDIN  "Top Left" stores top_left, sends its event, and
#                                              the preview toast shows at the top left
#   appearance_e2e.sh theme   PROGRAM STANDIN  "Light" makes the toolbar and the menu light, the
#                                              menu rebuilt on Appearance alone and still on it
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
token=demo-token-0000000000000000
app_pid=
preview="Notifications will appear here."

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -i 'quorlan\|notifications' >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 40 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}

desktop_begin appearance-e2e
desktop_x 1920x1080x24
desktop_standin "$standin"
export VELLOQ_DEBUG=1
desktop_signed_in <<JSON
{"user_token": "$token", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 700, "y": 900}}}
JSON
settings_file="$APPDATA/Quorlan/settings.json"

# The instance guard's port follows the settings file's path; when another test's process holds
# that port by chance, the settings move to a folder of another name and the start is repeated.
start_program() {
  local attempt
  for attempt in 1 2 3; do
    "$program" >"$work/$1.out" 2>&1 &
    app_pid=$!
    pids+=($app_pid)
    wait_for 50 grep -q '^\[INSTANCE\]' "$work/$1.out"
    grep -q '^\[INSTANCE\] Could not acquire' "$work/$1.out" || { out="$work/$1.out"; return 0; }
    wait "$app_pid" 2>/dev/null
    mkdir -p "$work/appdata$attempt" && cp -r "$APPDATA/Quorlan" "$work/appdata$attempt/"
    export APPDATA="$work/appdata$attempt"
    settings_file="$APPDATA/Quorlan/settings.json"
  done
  fail "the instance guard refused every start"
}
stop_program() {
  kill -TERM "$app_pid"
  wait "$app_pid"
}

# ---- what is on the screen ----
toolbar_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1; }
menu_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan Menu$' 2>/dev/null | head -n1; }
menu_shown() { [ -n "$(menu_window)" ]; }
geometry_of() {  # window -> "X Y W H"
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
lines_of() { grep -c "^\[DEBUG\] $1 items:" "$out"; }
# The geometry "x,y,w,h" of an item of the latest diagnostics line of a kind.
item_of() { grep "^\[DEBUG\] $1 items:" "$out" | tail -n1 | tr ' ' '\n' | grep "^$2=" | cut -d= -f2; }
item_centre() {  # kind, item key, window
  local geometry X Y W H
  geometry=$(item_of "$1" "$2")
  [ -n "$geometry" ] || fail "no position for $1 item $2"
  IFS=, read -r ix iy iw ih <<<"$geometry"
  read -r X Y W H <<<"$(geometry_of "$3")"
  echo $((X + ix + iw / 2)) $((Y + iy + ih / 2))
}
click_item() {  # kind, key, window
  local cx cy
  read -r cx cy <<<"$(item_centre "$1" "$2" "$3")"
  xdotool mousemove "$cx" "$cy" click 1
}
setting() { jq -c "$1" "$settings_file"; }
events_named() {
  curl -s "http://127.0.0.1:$cport/control/requests?path=/log-session" |
    jq -c --arg e "$1" '[.requests[] | select(.json.event_type == $e) | .json.event_data]'
}
opacity_of() { xprop -id "$1" _NET_WM_WINDOW_OPACITY 2>/dev/null | grep -o '[0-9]*$'; }
pixel() {  # x, y -> #RRGGBB of the screen
  import -window root "$work/screen.png" 2>/dev/null
  convert "$work/screen.png" -crop "1x1+$1+$2" -depth 8 txt:- | tail -n1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -n1
}

await_toolbar() {
  wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
    fail "no toolbar on screen ($1)"
  toolbar=$(toolbar_window)
  [ -n "$toolbar" ] || fail "the toolbar has no size ($1)"
  wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line ($1)"
  sleep 1.5  # the reveal settles; the menu is built ahead
}
# The menu opened by the toolbar's button, then the Appearance row.
open_appearance() {
  local seen
  sleep 0.3
  click_item toolbar menu "$toolbar"
  wait_for 30 menu_shown || fail "the menu did not open"
  menu=$(menu_window)
  sleep 0.4
  seen=$(lines_of appearance)
  click_item menu nav_appearance "$menu"
  wait_for 30 sh -c "[ \$(grep -c '^\[DEBUG\] appearance items:' '$out') -gt $seen ]" ||
    fail "the Appearance section did not show"
}
# Wheel turns over the section down to its end, and the places of its controls there.
scroll_to_end() {
  local seen cx cy
  seen=$(lines_of appearance)
  read -r cx cy <<<"$(item_centre appearance canvas "$menu")"
  xdotool mousemove "$cx" "$cy"
  for _ in $(seq 12); do xdotool click 5; sleep 0.05; done
  wait_for 30 sh -c "[ \$(grep -c '^\[DEBUG\] appearance items:' '$out') -gt $seen ]" ||
    fail "no places after scrolling"
  sleep 0.6  # the glide ends; its last places are written
}

start_program first
await_toolbar start
open_appearance

case "$scenario" in
  opacity)
    read -r sx sy <<<"$(item_centre appearance slider "$menu")"
    xdotool mousemove "$sx" "$sy" mousedown 1 mousemove $((sx - 60)) "$sy" \
      mousemove $((sx - 400)) "$sy" mouseup 1
    wait_for 30 sh -c "[ \"\$(jq -c .toolbar_opacity '$settings_file')\" = 10 ]" ||
      fail "toolbar_opacity is $(setting .toolbar_opacity), not 10"
    tenth=$(((0xffffffff + 5) / 10))  # a tenth of the maximum, to the nearest whole number
    wait_for 20 sh -c "[ \"\$(xprop -id $toolbar _NET_WM_WINDOW_OPACITY 2>/dev/null | grep -o '[0-9]*\$')\" = $tenth ]" ||
      fail "the toolbar's opacity is $(opacity_of "$toolbar"), not $tenth"
    stop_program
    start_program second
    await_toolbar restart
    [ "$(setting .toolbar_opacity)" = 10 ] || fail "after the restart toolbar_opacity is $(setting .toolbar_opacity)"
    [ "$(opacity_of "$toolbar")" = "$tenth" ] ||
      fail "after the restart the toolbar's opacity is $(opacity_of "$toolbar"), not $tenth"
    ;;
  buttons)
    item_of toolbar play | grep -q . || fail "the toolbar has no run button to start with"
    seen=$(lines_of toolbar)
    click_item appearance mock_full_play "$menu"
    full='{"drag":true,"fast":true,"smart":true,"manual":true,"play":false,"addons":true,"pin":true,"minimal":true,"tray":true,"menu":true,"close":true}'
    wait_for 30 sh -c "[ '$(jq -c . <<<"$full")' = \"\$(jq -c .toolbar_icons_full '$settings_file')\" ]" ||
      fail "toolbar_icons_full is $(setting .toolbar_icons_full)"
    wait_for 20 sh -c "[ \$(grep -c '^\[DEBUG\] toolbar items:' '$out') -gt $seen ]" ||
      fail "the toolbar was not laid out again"
    [ -z "$(item_of toolbar play)" ] || fail "the toolbar still shows its run button"
    item_of toolbar fast_full | grep -q . || fail "the toolbar lost other buttons"
    want='[{"layout":"full","button":"play","enabled":false}]'
    wait_for 30 sh -c "[ \"\$(curl -s 'http://127.0.0.1:$cport/control/requests?path=/log-session' |
      jq -c '[.requests[] | select(.json.event_type == \"appearance_toolbar_button_toggle\") | .json.event_data]')\" = '$want' ]" ||
      fail "the stand-in holds $(events_named appearance_toolbar_button_toggle)"

    # The mock's menu button: nothing stored, nothing sent, nothing laid out.
    before=$(md5sum <"$settings_file")
    seen=$(lines_of toolbar)
    sleep 0.3
    click_item appearance mock_full_menu "$menu"
    click_item appearance mock_minimal_menu "$menu"
    sleep 1
    [ "$(md5sum <"$settings_file")" = "$before" ] || fail "the menu button changed the settings"
    [ "$(lines_of toolbar)" = "$seen" ] || fail "the menu button laid the toolbar out"
    [ "$(events_named appearance_toolbar_button_toggle)" = "$want" ] || fail "the menu button sent an event"
    menu_shown || fail "the menu closed"
    ;;
  corner)
    scroll_to_end
    click_item appearance corner_top_left "$menu"
    wait_for 30 sh -c "[ \"\$(jq -c .notification_corner '$settings_file')\" = '\"top_left\"' ]" ||
      fail "notification_corner is $(setting .notification_corner)"
    wait_for 30 sh -c "xdotool search --onlyvisible --name '^$preview\$' >/dev/null 2>&1" ||
      fail "no preview toast"
    toast=$(xdotool search --onlyvisible --name "^$preview\$" | head -n1)
    sleep 0.3  # its place is set before its fade-in ends
    read -r x y _ _ <<<"$(geometry_of "$toast")"
    [ "$x $y" = "20 20" ] || fail "the preview is at $x,$y, not at the top left"
    [ "$(events_named appearance_notification_position)" = '[{"corner":"top_left"}]' ] ||
      fail "the stand-in holds $(events_named appearance_notification_position)"
    ;;
  theme)
    read -r tx ty _ _ <<<"$(geometry_of "$toolbar")"
    read -r mx my _ _ <<<"$(geometry_of "$menu")"
    [ "$(pixel $((tx + 3)) $((ty + 3))) $(pixel $((mx + 5)) $((my + 5)))" = "#3C3C3C #2E2E2E" ] ||
      fail "before the switch the toolbar and the menu are $(pixel $((tx + 3)) $((ty + 3))) $(pixel $((mx + 5)) $((my + 5)))"
    seen=$(lines_of appearance)
    click_item appearance theme_light "$menu"
    wait_for 30 sh -c "[ \"\$(jq -c .theme '$settings_file')\" = '\"light\"' ]" || fail "the theme was not saved"
    wait_for 30 sh -c "[ \$(grep -c '^\[DEBUG\] appearance items:' '$out') -gt $((seen + 1)) ]" ||
      fail "the Appearance section was not built again"
    sleep 0.5
    [ "$(menu_window)" = "$menu" ] || fail "the menu closed or changed its window"
    item_of appearance slider | grep -q . || fail "the menu is not on Appearance"
    grep -q '_show_menu.fast_refresh.*appearance' "$APPDATA/Quorlan/app.log" ||
      fail "the menu was not rebuilt on Appearance alone"
    read -r tx ty _ _ <<<"$(geometry_of "$toolbar")"
    [ "$(pixel $((tx + 3)) $((ty + 3))) $(pixel $((mx + 5)) $((my + 5)))" = "#FFFFFF #F0F0F0" ] ||
      fail "after the switch the toolbar and the menu are $(pixel $((tx + 3)) $((ty + 3))) $(pixel $((mx + 5)) $((my + 5)))"
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "appearance_e2e $scenario: ok"
