#!/usr/bin/env bash
# End-to-end checks of the toolbar's pin, its shortcut map and the theme switch on a display of
# its own (Xvfb 1920 x 1080 with openbox), signed in against the stand-in service, driven with
# xdotool through the toolbar's buttons (found by "[DEBUG] toolbar items:") and the map's close
# mark (found by "[DEBUG] shortcut map items:").
#
#   toolbar_controls_e2e.sh pin   PROGRAM STANDIN  the pin button snaps the toolbar into the
#                                                  corner of its quarter 20 px from both edges,
#                                                  toasts, stores its keys and sends `pin`; a
#                                                  drag while pinned does nothing; the mini
#                                                  toolbar keeps the margins; unpinning returns;
#                                                  a restart keeps the corner
#   toolbar_controls_e2e.sh map   PROGRAM STANDIN  the card appears once the toolbar shows, 12 px
#                                                  from the right and 56 px from the bottom; a
#                                                  drag stores four keys and a restart keeps its
#                                                  right and bottom edges; hiding the toolbar to
#                                                  the tray leaves it; its close mark turns the
#                                                  map off with the toast
#   toolbar_controls_e2e.sh theme DRIVER  STANDIN OUT_DIR
#                                                  the toolbar, the open menu and the card, before
#                                                  and after toggle_theme, saved as pictures in
#                                                  OUT_DIR and read back for their colours
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
out_dir=${4:-}
token=demo-token-0000000000000000
app_pid=

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -i 'quorlan' >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  exit 1
}

desktop_begin toolbar-controls-e2e
desktop_x 1920x1080x24
desktop_standin "$standin"
[ "$scenario" = map ] && desktop_tray
export VELLOQ_DEBUG=1
settings_file() { echo "$APPDATA/Quorlan/settings.json"; }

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
card_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan Shortcuts$' 2>/dev/null | head -n1; }
menu_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan Menu$' 2>/dev/null | head -n1; }
geometry_of() {  # window -> "X Y W H"
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
await_toolbar() {
  wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
    fail "no toolbar on screen ($1)"
  toolbar=$(toolbar_window)
  [ -n "$toolbar" ] || fail "the toolbar has no size ($1)"
  wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line ($1)"
}
# The screen centre of an item of the latest diagnostics line of that kind.
item_centre() {  # "toolbar" or "shortcut map", item key, window
  local geometry X Y W H
  geometry=$(grep "^\[DEBUG\] $1 items:" "$out" | tail -n1 | tr ' ' '\n' | grep "^$2=" | cut -d= -f2)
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
toast_named() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
events_named() {
  curl -s "http://127.0.0.1:$cport/control/requests?path=/log-session" |
    jq --arg e "$1" '[.requests[] | select(.json.event_type == $e)] | length'
}
event_count_is() { [ "$(events_named "$1")" = "$2" ]; }
card_shown() { [ -n "$(card_window)" ]; }
card_gone() { [ -z "$(card_window)" ]; }
toolbar_gone() { [ -z "$(toolbar_window)" ]; }
setting() { jq -c "$1" "$(settings_file)"; }
at_geometry() { [ "$(geometry_of "$1")" = "$2" ]; }

case "$scenario" in
  pin)
    desktop_signed_in <<JSON
{"user_token": "$token", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 1300, "y": 150}}}
JSON
    start_program first
    await_toolbar "start"
    sleep 1.5  # the reveal settles
    read -r x0 y0 w h <<<"$(geometry_of "$toolbar")"
    [ "$x0 $y0" = "1300 150" ] || fail "the toolbar starts at $x0,$y0"
    corner="$((1920 - w - 20)) 20 $w $h"
    click_item toolbar pin "$toolbar"
    wait_for 30 at_geometry "$toolbar" "$corner" || fail "pinned at $(geometry_of "$toolbar"), not $corner"
    wait_for 30 toast_named "Toolbar pinned to top right." || fail "no pin toast"
    sleep 0.5
    [ "$(setting '[.pinned, .pin_corner, .pre_pin_x, .pre_pin_y, .pin_hint_x, .pin_hint_y, .pinned_x, .pinned_y]')" = \
      "[true,\"top_right\",1300,150,1300,150,$((1920 - w - 20)),20]" ] ||
      fail "stored $(setting '[.pinned, .pin_corner, .pre_pin_x, .pre_pin_y, .pin_hint_x, .pin_hint_y, .pinned_x, .pinned_y]')"
    wait_for 30 event_count_is pin 1 || fail "no pin event at /log-session"

    # The move button does nothing while pinned.
    read -r dx dy <<<"$(item_centre toolbar drag "$toolbar")"
    xdotool mousemove "$dx" "$dy" mousedown 1 mousemove $((dx - 80)) $((dy + 60)) \
      mousemove $((dx - 200)) $((dy + 150)) mouseup 1
    sleep 0.4
    at_geometry "$toolbar" "$corner" || fail "a drag moved the pinned toolbar to $(geometry_of "$toolbar")"

    # The mini toolbar is narrower and keeps the 20 px margins; so does the full one again.
    click_item toolbar minimal "$toolbar"
    sleep 0.6
    read -r mx my mw _ <<<"$(geometry_of "$toolbar")"
    ((mw < w)) || fail "the mini toolbar is not narrower ($mw)"
    [ "$((mx + mw)) $my" = "1900 20" ] || fail "the mini toolbar's corner is $mx,$my (width $mw)"
    click_item toolbar minimal "$toolbar"
    wait_for 30 at_geometry "$toolbar" "$corner" || fail "the full toolbar is back at $(geometry_of "$toolbar")"

    # Unpinning returns to the place before pinning.
    sleep 0.4
    click_item toolbar pin "$toolbar"
    wait_for 30 at_geometry "$toolbar" "1300 150 $w $h" || fail "unpinned at $(geometry_of "$toolbar")"
    wait_for 30 toast_named "Toolbar unpinned." || fail "no unpin toast"
    wait_for 30 event_count_is unpin 1 || fail "no unpin event"

    # Pinned again, the corner survives a restart.
    sleep 0.4
    click_item toolbar pin "$toolbar"
    wait_for 30 at_geometry "$toolbar" "$corner" || fail "not pinned again"
    sleep 0.5
    stop_program
    start_program second
    await_toolbar "restart"
    sleep 1.5
    at_geometry "$toolbar" "$corner" || fail "after the restart at $(geometry_of "$toolbar"), not $corner"
    ;;
  map)
    desktop_signed_in <<JSON
{"user_token": "$token", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 400, "y": 300}},
 "shortcuts_map_enabled": true, "shortcut_fast": ["ctrl", "alt", "f"], "shortcut_fast_enabled": true}
JSON
    start_program first
    await_toolbar "start"
    wait_for 100 card_shown || fail "no shortcut map on screen"
    [ -n "$(toolbar_window)" ] || fail "the map came before the toolbar"
    card=$(card_window)
    sleep 0.5  # its fade-in
    read -r cx cy cw ch <<<"$(geometry_of "$card")"
    [ "$((cx + cw)) $((cy + ch))" = "1908 1024" ] ||
      fail "the card's right and bottom edges are at $((cx + cw)),$((cy + ch)), not 1908,1024"

    # A drag from its body moves it and stores the four keys.
    px=$((cx + 20)) py=$((cy + ch - 20))
    xdotool mousemove "$px" "$py" mousedown 1 mousemove $((px - 100)) $((py - 60)) \
      mousemove $((px - 300)) $((py - 200)) mouseup 1
    sleep 0.5
    read -r nx ny _ _ <<<"$(geometry_of "$card")"
    [ "$nx $ny" = "$((cx - 300)) $((cy - 200))" ] || fail "dragged to $nx,$ny, not $((cx - 300)),$((cy - 200))"
    stored=$(setting '[.shortcuts_map_pos_x, .shortcuts_map_pos_y, .shortcuts_map_pos_right_x, .shortcuts_map_pos_bottom_y]')
    [ "$stored" = "[$nx,$ny,$((nx + cw)),$((ny + ch))]" ] || fail "stored $stored"

    # The next start keeps its right and bottom edges.
    stop_program
    start_program second
    await_toolbar "restart"
    wait_for 100 card_shown || fail "no shortcut map after the restart"
    card=$(card_window)
    sleep 0.5
    read -r rx ry rw rh <<<"$(geometry_of "$card")"
    [ "$((rx + rw)) $((ry + rh))" = "$((nx + cw)) $((ny + ch))" ] ||
      fail "after the restart the card ends at $((rx + rw)),$((ry + rh)), not $((nx + cw)),$((ny + ch))"

    # The toolbar hidden to the tray leaves the card.
    sleep 1
    click_item toolbar tray "$toolbar"
    wait_for 50 toolbar_gone || fail "the toolbar did not go to the tray"
    sleep 0.5
    [ "$(card_window)" = "$card" ] || fail "the card left with the toolbar"

    # Its close mark turns the map off.
    click_item "shortcut map" close "$card"
    wait_for 30 toast_named "Shortcut Map turned Off" || fail "no toast for the closed map"
    wait_for 30 card_gone || fail "the card is still on screen"
    [ "$(setting .shortcuts_map_enabled)" = false ] || fail "the map is still switched on"
    ;;
  theme)
    [ -n "$out_dir" ] || fail "no folder for the pictures"
    mkdir -p "$out_dir"
    desktop_signed_in <<JSON
{"user_token": "$token", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 600, "y": 900}}, "shortcuts_map_enabled": true}
JSON
    out="$work/driver.out"
    mkfifo "$work/commands"
    "$program" <"$work/commands" >"$out" 2>&1 &
    app_pid=$!
    pids+=($app_pid)
    exec 3>"$work/commands"
    wait_for 300 grep -q '^READY' "$out" || fail "the driver did not start"
    await_toolbar "driver"
    wait_for 100 card_shown || fail "no shortcut map on screen"
    sleep 1.5  # the menu is built ahead after the toolbar; the fades end
    echo menu >&3
    wait_for 30 grep -q '^MENU shown' "$out" || fail "the menu did not open"
    menu=$(menu_window)
    [ -n "$menu" ] || fail "no menu window"
    sleep 0.5
    pixel() {  # picture, x, y -> #RRGGBB
      convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | tail -n1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -n1
    }
    samples() {  # picture -> toolbar, card header and menu colours
      local tx ty cx cy mx my
      read -r tx ty _ _ <<<"$(geometry_of "$toolbar")"
      read -r cx cy _ _ <<<"$(geometry_of "$(card_window)")"
      read -r mx my _ _ <<<"$(geometry_of "$menu")"
      echo "$(pixel "$1" $((tx + 3)) $((ty + 3))) $(pixel "$1" $((cx + 3)) $((cy + 3))) $(pixel "$1" $((mx + 5)) $((my + 5)))"
    }
    import -window root "$out_dir/theme-switch-before.png" || fail "no picture before the switch"
    read -r tb cb mb <<<"$(samples "$out_dir/theme-switch-before.png")"
    [ "$tb $cb" = "#3C3C3C #444444" ] || fail "before the switch the toolbar is $tb and the card's header $cb"
    echo theme >&3
    wait_for 50 grep -q '^THEME light' "$out" || fail "the switch did not finish"
    wait_for 30 card_shown || fail "the map did not come back"
    sleep 1  # the new card's fade-in and the menu's rebuild
    [ -n "$(menu_window)" ] || fail "the menu closed during the switch"
    import -window root "$out_dir/theme-switch-after.png" || fail "no picture after the switch"
    read -r ta ca ma <<<"$(samples "$out_dir/theme-switch-after.png")"
    [ "$ta $ca" = "#FFFFFF #E3E3E3" ] || fail "after the switch the toolbar is $ta and the card's header $ca"
    [ "$ma" != "$mb" ] || fail "the menu kept its colour $mb"
    [ "$(setting .theme)" = '"light"' ] || fail "the theme was not saved"
    echo quit >&3
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "toolbar_controls_e2e $scenario: ok"
