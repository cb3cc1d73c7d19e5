#!/usr/bin/env bash
# The Rewards programme in the built program as shipped, on a display of its own (Xvfb with
# openbox) with mousepad, against the stand-in service:
#
#   rewards_e2e.sh shipped PROGRAM STANDIN DRIVER
#     the menu opened with the toolbar's button has no "Rewards" row among its section rows;
#     an enhancement from mousepad goes through; a navigation to `rewards` (through a driver
#     of the program's own start-up) shows the default section; and the stand-in recorded no
#     /quests, /referral/me or /spin request all along.
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
driver=$4
token=demo-token-0000000000000000
text="this is a test of teh sistem"
[ "$scenario" = shipped ] || { echo "unknown scenario $scenario" >&2; exit 2; }

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$APPDATA/Quorlan/app.log"; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  exit 1
}
recorded() {  # path -> number of requests the stand-in recorded to it
  curl -s "http://127.0.0.1:$cport/control/requests?path=$1" | jq '.requests | length'
}
no_rewards_requests() {
  local p n
  for p in /quests /referral/me /spin; do
    n=$(recorded "$p")
    [ "$n" = 0 ] || fail "$1: the stand-in recorded $n request(s) to $p"
  done
}

desktop_begin e2e-rewards
desktop_x
desktop_standin "$standin"
desktop_expected_enhancement "$text" "$token"
desktop_editor "$work/doc.txt" "$text"
export VELLOQ_DEBUG=1
desktop_signed_in <<JSON
{"user_token": "$token", "backend_url": "$url", "mode": "fast", "shortcut": "ctrl+c+c",
 "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 400, "y": 700}}}
JSON
out="$work/program.out"
"$program" >"$out" 2>&1 &
app_pid=$!
pids+=($app_pid)
desktop_shortcuts_ready

# ---- the sidebar ----
wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line"
toolbar=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1)
[ -n "$toolbar" ] || fail "no toolbar on screen"
sleep 1.5  # the splash builds the menu ahead; the reveal settles
geometry=$(grep '^\[DEBUG\] toolbar items:' "$out" | tail -n1 | tr ' ' '\n' | grep '^menu=' | cut -d= -f2)
IFS=, read -r ix iy iw ih <<<"$geometry"
eval "$(xdotool getwindowgeometry --shell "$toolbar")"
xdotool mousemove $((X + ix + iw / 2)) $((Y + iy + ih / 2)) click 1
wait_for 50 grep -q '^\[DEBUG\] menu items:' "$out" || fail "the menu did not open"
rows=$(grep '^\[DEBUG\] menu items:' "$out" | tail -n1 | tr ' ' '\n' | grep '^nav_' | cut -d= -f1 | sort | tr '\n' ' ')
echo "sidebar rows: $rows"
case " $rows " in *" nav_rewards "*) fail "the sidebar has a Rewards row: $rows" ;; esac
# Every row is one of the seven sections besides Rewards (this build has the sections built so far).
count=0
for r in $rows; do
  case "$r" in nav_shortcuts | nav_appearance | nav_addons | nav_usage | nav_account | nav_help | nav_about) ;;
    *) fail "unexpected sidebar row $r" ;; esac
  count=$((count + 1))
done
[ "$count" -ge 5 ] && [ "$count" -le 7 ] || fail "the sidebar has $count rows: $rows"
xdotool key Escape
sleep 0.5

# ---- an enhancement from mousepad ----
xdotool windowactivate --sync "$editor" >/dev/null 2>&1
xdotool key --clearmodifiers ctrl+a
sleep 0.2
xdotool keydown ctrl key --delay 0 c c keyup ctrl
wait_for 100 sh -c "xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad's text did not change"
[ "$(recorded /enhance)" -ge 1 ] || fail "no enhancement reached the stand-in"
sleep 3  # the after-enhancement check would have asked by now
no_rewards_requests "the shipped program"
kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null

# ---- a navigation to rewards ----
dout="$work/driver.out"
mkfifo "$work/commands"
"$driver" <"$work/commands" >"$dout" 2>&1 &
app_pid=$!
pids+=($app_pid)
exec 3>"$work/commands"
wait_for 300 grep -q '^READY' "$dout" || fail "the driver did not start"
sleep 1.5
echo "navigate rewards" >&3
wait_for 100 grep -q '^SECTION ' "$dout" || fail "the driver did not navigate"
section=$(grep '^SECTION ' "$dout" | tail -n1)
[ "$section" = "SECTION shortcuts Shortcuts" ] || fail "a navigation to rewards showed: $section"
no_rewards_requests "the navigation"
echo quit >&3
exec 3>&-
wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the driver did not quit"
echo "rewards_e2e: $scenario ok"
