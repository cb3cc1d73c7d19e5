# shellcheck shell=bash
# Driving an add-on's settings panel in the built program's Features section, for the
# end-to-end scripts that source this after tests/support/desktop.sh. The program runs with
# VELLOQ_DEBUG=1 and QUORLAN_TEST_OPEN_SETTINGS naming the add-on, so the add-on's card opens
# with its inline settings area; the panel writes "[DEBUG] addon panel KEY: name=x,y,w,h ..."
# with the controls wholly in sight (in the menu window's coordinates), after "scrolled=V/M" (its
# host's scroll position and end) and "view=x,y,w,h" (its host), whenever what is in sight
# changes, and "[DEBUG] addon panel KEY status: TEXT" for every status line it shows.
#
# Expects `out` (the program's output file), `app_pid` and `fail`.
#
#   panel_toolbar_window / panel_menu_window   the program's toolbar and menu windows
#   panel_open_features KEY     the toolbar's Features button, then the panel's first places
#   panel_place KEY NAME        "x,y,w,h" of NAME in the latest places line, or nothing
#   panel_reveal KEY NAME [up|down]
#                               wheel-scrolls the panel's host (down unless told) until NAME is
#                               wholly in sight
#   panel_click KEY NAME [up|down]
#                               reveals NAME and clicks its middle
#   panel_click_box KEY NAME [up|down]
#                               the same for a check box, on its box
#   panel_mark                  the output's line count (for panel_status_since)
#   panel_status_since MARK KEY TEXT
#                               waits for the status TEXT after line MARK

panel_toolbar_window() {
  xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"
  done | head -n1
}
panel_menu_window() {
  xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan Menu$' 2>/dev/null | head -n1
}
panel_geometry_of() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
panel_places_count() { grep -c "^\[DEBUG\] addon panel $1:" "$out"; }
panel_last_places() { grep "^\[DEBUG\] addon panel $1:" "$out" | tail -n1 | cut -d: -f2-; }
panel_place() { panel_last_places "$1" | tr ' ' '\n' | grep "^$2=" | cut -d= -f2; }

panel_open_features() {
  local key=$1 geometry X Y toolbar
  wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
    fail "no toolbar on screen"
  wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line"
  sleep 1.5  # the splash builds the menu ahead; the reveal settles
  toolbar=$(panel_toolbar_window)
  geometry=$(grep '^\[DEBUG\] toolbar items:' "$out" | tail -n1 | tr ' ' '\n' | grep '^addons=' | cut -d= -f2)
  [ -n "$geometry" ] || fail "no position for the Features button"
  IFS=, read -r ix iy iw ih <<<"$geometry"
  read -r X Y _ _ <<<"$(panel_geometry_of "$toolbar")"
  xdotool mousemove $((X + ix + iw / 2)) $((Y + iy + ih / 2)) click 1
  wait_for 50 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan Menu\$' 2>/dev/null)\" ]" ||
    fail "the Features button did not open the menu"
  wait_for 80 sh -c "grep '^\[DEBUG\] addon panel $key:' '$out' | tail -n1 | tr ' ' '\n' | grep = | grep -qv '^scrolled=\|^view='" ||
    fail "the $key panel shows nothing in sight"
  sleep 1.3  # the area's scroll checks bring the card into view; the last places line follows
}

# One wheel notch at the right edge of the panel's host, where no entry field takes the turn;
# waits for the places line it brings.
panel_wheel() {
  local key=$1 button=$2 view before X Y
  view=$(panel_place "$key" view)
  [ -n "$view" ] || fail "the $key panel's host is not known"
  IFS=, read -r vx vy vw vh <<<"$view"
  read -r X Y _ _ <<<"$(panel_geometry_of "$(panel_menu_window)")"
  before=$(panel_places_count "$key")
  xdotool mousemove $((X + vx + vw - 3)) $((Y + vy + vh / 2)) click "$button"
  wait_for 20 sh -c "[ \$(grep -c '^\[DEBUG\] addon panel $key:' '$out') -gt $before ]"
  sleep 0.4  # the glide ends
}

panel_reveal() {
  local key=$1 name=$2 button=5 tries
  [ "${3:-down}" = up ] && button=4
  for tries in $(seq 1 30); do
    [ -n "$(panel_place "$key" "$name")" ] && return 0
    panel_wheel "$key" "$button"
  done
  fail "$name of the $key panel never came in sight: $(panel_last_places "$key")"
}

panel_click() {
  local key=$1 name=$2 geometry X Y
  panel_reveal "$key" "$name" "${3:-down}"
  geometry=$(panel_place "$key" "$name")
  IFS=, read -r cx cy cw ch <<<"$geometry"
  read -r X Y _ _ <<<"$(panel_geometry_of "$(panel_menu_window)")"
  xdotool mousemove $((X + cx + ${at_x:-cw / 2})) $((Y + cy + ch / 2)) click 1
}

# A check box answers a click on its box or its text only: clicked on its box.
panel_click_box() { at_x=8 panel_click "$@"; }

panel_mark() { wc -l <"$out"; }
panel_status_since() {
  local mark=$1 key=$2 text=$3
  wait_for 150 sh -c "tail -n +$((mark + 1)) '$out' | grep -qxF '[DEBUG] addon panel $key status: $text'" ||
    fail "the $key panel did not show \"$text\"; it showed: $(tail -n +$((mark + 1)) "$out" | grep "addon panel $key status" | tail -n3)"
}
