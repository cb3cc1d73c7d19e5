#!/usr/bin/env bash
# End-to-end checks of the menu window of the built program on a display of its own (Xvfb with
# openbox), signed in against the stand-in service, driven with xdotool through the toolbar's
# menu button (found by the "[DEBUG] toolbar items:" line) and the menu's own controls (found by
# "[DEBUG] menu items:").
#
#   menu_e2e.sh open     PROGRAM STANDIN  the button shows the window at the placement rule's
#                                         geometry above the toolbar; a second click hides it; a
#                                         third shows the same X window, and no open_menu event
#                                         was sent (the splash built it ahead); Escape and the
#                                         close icon hide it; with the toolbar at the top of the
#                                         screen it opens below the toolbar
#   menu_e2e.sh drag     PROGRAM STANDIN  a header drag moves the window; the next opening is by
#                                         the toolbar again
#   menu_e2e.sh shortcut PROGRAM STANDIN  the open-menu shortcut opens it
#   menu_e2e.sh logout   PROGRAM STANDIN  Logout shows the sign-in window and leaves no menu
#                                         window
#   menu_e2e.sh exit     PROGRAM STANDIN  Exit ends the program
#   menu_e2e.sh outside  PROGRAM STANDIN  with the menu open for over 0.3 s and mousepad beside
#                                         it: a left click into mousepad hides the menu and
#                                         reaches mousepad (it becomes active and its caret moves
#                                         there); a click on the banner keeps the menu, one on the
#                                         toolbar's button hides it once; after a drag a click on
#                                         the new area keeps it; a click while it is hidden
#                                         changes nothing; a right click into mousepad keeps it
#   menu_e2e.sh relogin  PROGRAM STANDIN  after Logout no "menu-pointer" thread is left; after
#                                         signing in again and opening the menu exactly one runs
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
token=demo-token-0000000000000000
app_pid=

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -i 'quorlan\|login' >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 40 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}

desktop_begin menu-e2e
desktop_x
desktop_standin "$standin"

y0=700
[ "$scenario" = open ] || y0=650
shortcut_keys=
[ "$scenario" = shortcut ] &&
  shortcut_keys=', "shortcut_open_menu": ["ctrl", "alt", "m"], "shortcut_open_menu_enabled": true'
export VELLOQ_DEBUG=1
desktop_signed_in <<JSON
{"user_token": "$token", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 400, "y": $y0}}$shortcut_keys}
JSON
out="$work/program.out"
# The instance guard's port follows the settings file's path; when another test's process holds
# that port by chance, the settings move to a folder of another name and the start is repeated.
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

# ---- what is on the screen ----
toolbar_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1; }
menu_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan Menu$' 2>/dev/null | head -n1; }
any_menu_window() { xdotool search --all --pid "$app_pid" --name '^Quorlan Menu$' 2>/dev/null | head -n1; }
menu_shown() { [ -n "$(menu_window)" ]; }
menu_hidden() { [ -z "$(menu_window)" ]; }
geometry_of() {  # window -> "X Y W H"
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
# The centre of an item of the latest diagnostics line of that kind, on the screen.
item_centre() {  # "toolbar" or "menu", item key, window
  local geometry X Y W H
  geometry=$(grep "^\[DEBUG\] $1 items:" "$out" | tail -n1 | tr ' ' '\n' | grep "^$2=" | cut -d= -f2)
  [ -n "$geometry" ] || fail "no position for $1 item $2"
  IFS=, read -r ix iy iw ih <<<"$geometry"
  read -r X Y W H <<<"$(geometry_of "$3")"
  echo $((X + ix + iw / 2)) $((Y + iy + ih / 2))
}
click_at() { xdotool mousemove "$1" "$2" click 1; }
# Two calls of the menu's toggle within 0.1 s count as one: clicks here are further apart.
click_menu_button() {
  read -r bx by <<<"$(item_centre toolbar menu "$toolbar")"
  sleep 0.3
  click_at "$bx" "$by"
}
# The placement rule for the toolbar's rectangle on this 1280 x 800 screen.
expected_geometry() {
  local tx ty tw th w h x y
  read -r tx ty tw th <<<"$(geometry_of "$toolbar")"
  w=$((1280 * 3 / 4)); ((w > 900)) && w=900; ((w < 560)) && w=560
  h=$((800 * 3 / 4)); ((h > 760)) && h=760; ((h < 360)) && h=360
  x=$((tx + tw / 2 - w / 2)); ((x < 8)) && x=8; ((x > 1280 - w - 8)) && x=$((1280 - w - 8))
  y=$((ty - h - 20))
  if ((y < 8)); then
    y=$((ty + th + 20)); ((y > 800 - h - 8)) && y=$((800 - h - 8)); ((y < 8)) && y=8
  fi
  echo "$x $y $w $h"
}
# Threads of the program named like the menu's pointer watch.
pointer_threads() { grep -lx menu-pointer /proc/"$app_pid"/task/*/comm 2>/dev/null | wc -l; }
# The menu opened through the toolbar's button and left open for over 0.3 s.
open_menu() {
  click_menu_button
  wait_for 30 menu_shown || fail "the menu did not open ($1)"
  sleep 0.6
}
editor_text() {
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.3
  xclip -selection clipboard -o 2>/dev/null || true
}
open_events() {
  curl -s "http://127.0.0.1:$cport/control/requests?path=/log-session" |
    jq '[.requests[] | select(.json.event_type == "open_menu")] | length'
}

wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
  fail "no toolbar on screen"
toolbar=$(toolbar_window)
[ -n "$toolbar" ] || fail "the toolbar has no size"
wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line"
sleep 1.5  # the splash builds the menu ahead 350 ms after the toolbar; the reveal settles

case "$scenario" in
  open)
    [ -z "$(any_menu_window)" ] || fail "the menu has a window on screen before its first opening"
    click_menu_button
    wait_for 30 menu_shown || fail "the first click did not show the menu"
    first=$(menu_window)
    sleep 0.4  # its fade-in
    [ "$(geometry_of "$first")" = "$(expected_geometry)" ] ||
      fail "the menu is at $(geometry_of "$first"), not at $(expected_geometry) above the toolbar"
    read -r _ my _ mh <<<"$(geometry_of "$first")"
    read -r _ ty _ _ <<<"$(geometry_of "$toolbar")"
    ((my + mh + 20 == ty)) || fail "the menu is not 20 px above the toolbar"
    click_menu_button
    wait_for 30 menu_hidden || fail "the second click did not hide the menu"
    click_menu_button
    wait_for 30 menu_shown || fail "the third click did not show the menu"
    [ "$(menu_window)" = "$first" ] || fail "the third click showed another window"
    sleep 0.5
    [ "$(open_events)" = 0 ] || fail "an open_menu event was sent for the prebuilt menu"

    # Escape, then the close icon.
    xdotool windowactivate --sync "$first" >/dev/null 2>&1 || true
    xdotool key Escape
    wait_for 30 menu_hidden || fail "Escape did not hide the menu"
    click_menu_button
    wait_for 30 menu_shown || fail "the menu did not open again"
    sleep 0.3
    read -r cx cy <<<"$(item_centre menu close "$first")"
    click_at "$cx" "$cy"
    wait_for 30 menu_hidden || fail "the close icon did not hide the menu"

    # The toolbar moved to the top of the screen: the menu opens below it.
    read -r dx dy <<<"$(item_centre toolbar drag "$toolbar")"
    xdotool mousemove "$dx" "$dy" mousedown 1 mousemove "$dx" $((dy - 300)) mousemove "$dx" 30 mouseup 1
    sleep 0.5
    read -r _ ty _ _ <<<"$(geometry_of "$toolbar")"
    ((ty < 100)) || fail "the toolbar did not move to the top ($ty)"
    click_menu_button
    wait_for 30 menu_shown || fail "the menu did not open under the toolbar"
    sleep 0.3
    [ "$(geometry_of "$(menu_window)")" = "$(expected_geometry)" ] ||
      fail "the menu is at $(geometry_of "$(menu_window)"), not at $(expected_geometry) below the toolbar"
    read -r _ my _ _ <<<"$(geometry_of "$(menu_window)")"
    read -r _ ty _ th <<<"$(geometry_of "$toolbar")"
    ((my > ty + th)) || fail "the menu is not below the toolbar"
    ;;
  drag)
    click_menu_button
    wait_for 30 menu_shown || fail "the menu did not open"
    sleep 0.4
    menu=$(menu_window)
    read -r x0 y0m _ _ <<<"$(geometry_of "$menu")"
    read -r hx hy <<<"$(item_centre menu header "$menu")"
    # Sideways and a little up: the toolbar's button below stays uncovered.
    xdotool mousemove "$hx" "$hy" mousedown 1 mousemove $((hx - 50)) $((hy - 5)) \
      mousemove $((hx - 150)) $((hy - 20)) mouseup 1
    sleep 0.4
    read -r x1 y1 _ _ <<<"$(geometry_of "$menu")"
    [ "$x1" = $((x0 - 150)) ] && [ "$y1" = $((y0m - 20)) ] ||
      fail "the drag took the menu to $x1,$y1, not $((x0 - 150)),$((y0m - 20))"
    click_menu_button
    wait_for 30 menu_hidden || fail "the button did not hide the dragged menu"
    click_menu_button
    wait_for 30 menu_shown || fail "the menu did not open again"
    [ "$(geometry_of "$(menu_window)")" = "$(expected_geometry)" ] ||
      fail "after the drag the menu opened at $(geometry_of "$(menu_window)"), not by the toolbar"
    ;;
  shortcut)
    wait_for 150 grep -qs '\[STARTUP\] Hotkeys registered' "$APPDATA/Quorlan/app.log" ||
      fail "start-up did not register the shortcuts"
    sleep 0.5
    menu_hidden || fail "the menu is open before the shortcut"
    xdotool key --clearmodifiers ctrl+alt+m
    wait_for 30 menu_shown || fail "the open-menu shortcut did not open the menu"
    ;;
  logout)
    click_menu_button
    wait_for 30 menu_shown || fail "the menu did not open"
    sleep 0.4
    read -r lx ly <<<"$(item_centre menu logout "$(menu_window)")"
    click_at "$lx" "$ly"
    wait_for 50 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Login\$' 2>/dev/null)\" ]" ||
      fail "Logout did not show the sign-in window"
    wait_for 20 sh -c "[ -z \"\$(xdotool search --all --pid $app_pid --name '^Quorlan Menu\$' 2>/dev/null)\" ]" ||
      fail "a menu window is left after Logout"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended at Logout"
    [ "$(jq -r '.user_token // ""' "$APPDATA/Quorlan/settings.json")" = "" ] || fail "the token is still stored"
    ;;
  exit)
    click_menu_button
    wait_for 30 menu_shown || fail "the menu did not open"
    sleep 0.4
    read -r ex ey <<<"$(item_centre menu exit "$(menu_window)")"
    click_at "$ex" "$ey"
    wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "Exit did not end the program"
    wait "$app_pid"
    code=$?
    [ "$code" = 0 ] || fail "the program ended with code $code"
    ;;
  outside)
    # mousepad beside where the menu opens, clear of it and of the toolbar, its caret at the end.
    read -r mx _ mw _ <<<"$(expected_geometry)"
    desktop_editor "$work/doc.txt" "$(for i in $(seq 1 40); do echo "line $i of the document"; done)"
    xdotool windowmove --sync "$editor" $((mx + mw + 10)) 20 windowsize --sync "$editor" $((1280 - mx - mw - 20)) 600
    sleep 0.5
    xdotool windowactivate --sync "$editor" key --clearmodifiers ctrl+End
    read -r ex ey ew eh <<<"$(geometry_of "$editor")"
    px=$((ex + ew / 2))
    py=$((ey + eh / 2))
    grep -q '^\[OUTSIDE\] hook setup complete, poll started' "$out" || fail "no outside-click setup"

    open_menu "for the left click"
    click_at "$px" "$py"
    wait_for 20 menu_hidden || fail "a left click into mousepad did not hide the menu"
    wait_for 20 sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $editor ]" ||
      fail "mousepad did not get the click (it is not active)"
    xdotool type --delay 20 X
    text=$(editor_text)
    [[ "$text" == *X* && "$text" != *X ]] || fail "mousepad's caret did not move to the click"

    open_menu "for the banner"
    read -r bx by <<<"$(item_centre menu banner "$(menu_window)")"
    click_at "$bx" "$by"
    sleep 0.5
    menu_shown || fail "a click on the banner hid the menu"

    click_menu_button
    wait_for 20 menu_hidden || fail "the toolbar's button did not hide the menu"
    sleep 0.5
    menu_hidden || fail "the toolbar's button hid the menu and it came back"

    open_menu "for the drag"
    menu=$(menu_window)
    read -r hx hy <<<"$(item_centre menu header "$menu")"
    xdotool mousemove "$hx" "$hy" mousedown 1 mousemove $((hx - 50)) $((hy - 5)) \
      mousemove $((hx - 150)) $((hy - 20)) mouseup 1
    sleep 0.4
    read -r nx _ _ _ <<<"$(geometry_of "$menu")"
    ((nx + 150 == mx)) || fail "the drag did not move the menu 150 px to the left ($nx)"
    # The header's empty left end at its new place, left of where the menu stood before.
    click_at $((nx + 40)) $((hy - 20))
    sleep 0.5
    menu_shown || fail "a click on the dragged menu's new area hid it"

    click_menu_button
    wait_for 20 menu_hidden || fail "the toolbar's button did not hide the dragged menu"
    sleep 0.4
    click_at "$px" "$py"
    sleep 0.6
    menu_hidden || fail "a click while the menu was hidden opened it"
    open_menu "after the hidden click"
    menu_shown || fail "a click made while the menu was hidden closed it later"

    xdotool mousemove "$px" "$py" click 3
    sleep 0.5
    menu_shown || fail "a right click into mousepad hid the menu"
    ;;
  relogin)
    # The menu built ahead after the sign-in already has its watch.
    wait_for 30 sh -c "[ \$(grep -lx menu-pointer /proc/$app_pid/task/*/comm 2>/dev/null | wc -l) = 1 ]" ||
      fail "not one pointer thread before Logout ($(pointer_threads))"
    open_menu "for Logout"
    read -r lx ly <<<"$(item_centre menu logout "$(menu_window)")"
    click_at "$lx" "$ly"
    wait_for 50 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Login\$' 2>/dev/null)\" ]" ||
      fail "Logout did not show the sign-in window"
    sleep 0.5
    [ "$(pointer_threads)" = 0 ] || fail "$(pointer_threads) pointer threads left after Logout"

    # The remembered e-mail leaves the focus in the password field.
    login=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Login$' | head -n1)
    xdotool windowactivate --sync "$login" >/dev/null 2>&1 || true
    xdotool type --delay 5 "demo-password"
    xdotool key Return
    wait_for 100 sh -c "[ -z \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Login\$' 2>/dev/null)\" ]" ||
      fail "the sign-in window stayed"
    wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
      fail "no toolbar after signing in again"
    sleep 1.5
    toolbar=$(toolbar_window)
    open_menu "after signing in again"
    [ "$(pointer_threads)" = 1 ] || fail "$(pointer_threads) pointer threads after signing in and opening"
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "menu_e2e $scenario: ok"
