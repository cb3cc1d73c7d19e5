#!/usr/bin/env bash
# End-to-end checks of the menu's Activity section in the built program on a display of its own
# (Xvfb with openbox), signed in against the stand-in service, driven with xdotool through the
# toolbar's menu button and the section's own controls (found by the "[DEBUG] ... items:" lines).
#
#   activity_e2e.sh log   PROGRAM STANDIN  opening Activity sends POST /user-usage?limit=700; the
#                                          figure, the bar and the balances are the demo
#                                          account's; with the log scrolled halfway, three rows
#                                          put into the account's history appear on top after an
#                                          enhancement from mousepad, and the rows in view stay
#   activity_e2e.sh admin PROGRAM STANDIN  with VELLOQ_ADMIN_TOKEN set, "Apply" with 25 sends the
#                                          token in X-Admin-Token and the grant's body, and the
#                                          figures change; the token is in neither settings.json
#                                          nor app.log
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
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 40 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}

desktop_begin activity-e2e
desktop_x 1280x900x24
desktop_standin "$standin"
control="http://127.0.0.1:$cport/control"
state() { curl -s "$control/state"; }
patch_usage() {  # rows (JSON) -> the demo account's history
  local accounts
  accounts=$(state | jq -c --argjson rows "$1" '.accounts | .[0].usage = $rows')
  curl -s -d "{\"accounts\": $accounts}" "$control/state" >/dev/null
}
requests() { curl -s "$control/requests?path=$1"; }

# A history of N rows, newest first, a minute apart, the newest at minute M of 2026-01-01.
rows_json() {  # N M
  jq -nc --argjson n "$1" --argjson m "$2" '[range(0; $n) | ($m - .) as $k |
    {timestamp: (1767225600 + $k * 60 | todate), action: "enhance_fast", source: "shortcut",
     credits_used: 1, reason: ("row " + ($k | tostring))}]'
}

out="$work/program.out"
editor_text="some words to improve for the activity log"
[ "$scenario" = log ] && desktop_editor "$work/doc.txt" "$editor_text"
export VELLOQ_DEBUG=1
if [ "$scenario" = admin ]; then
  admin_token=$(state | jq -r .admin_token)
  export VELLOQ_ADMIN_TOKEN="$admin_token"
fi
desktop_signed_in <<JSON
{"user_token": "$token", "last_login_email": "demo@quorlan.local", "mode": "fast",
 "shortcut": "ctrl+c+c", "pos_by_account": {"demo@quorlan.local": {"x": 440, "y": 840}}}
JSON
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

toolbar_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1; }
menu_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan Menu$' 2>/dev/null | head -n1; }
# The centre of an item of the latest diagnostics line of that kind, on the screen.
item_centre() {  # kind, item key, window
  local geometry X Y WIDTH HEIGHT SCREEN WINDOW
  geometry=$(grep "^\[DEBUG\] $1 items:" "$out" | tail -n1 | tr ' ' '\n' | grep "^$2=" | cut -d= -f2)
  [ -n "$geometry" ] || fail "no position for $1 item $2"
  IFS=, read -r ix iy iw ih <<<"$geometry"
  eval "$(xdotool getwindowgeometry --shell "$3")"
  echo $((X + ix + iw / 2)) $((Y + iy + ih / 2))
}
click_at() { xdotool mousemove "$1" "$2" click 1; }
last_line() { grep "^\[DEBUG\] $1" "$out" | tail -n1; }

wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
  fail "no toolbar on screen"
toolbar=$(toolbar_window)
wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line"
sleep 1.5  # the splash builds the menu ahead; the reveal settles

[ "$scenario" = log ] && patch_usage "$(rows_json 40 1000)"
# The menu built ahead of time entered Activity hidden and fetched then; direct fetches are at
# least 8 s apart.
sleep 7
fetches_before=$(requests /user-usage | jq '[.requests[] | select(.query.limit == "700")] | length')
read -r bx by <<<"$(item_centre toolbar menu "$toolbar")"
click_at "$bx" "$by"
wait_for 30 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan Menu\$' 2>/dev/null)\" ]" ||
  fail "the menu did not open"
menu=$(menu_window)
sleep 0.6
read -r nx ny <<<"$(item_centre menu nav_usage "$menu")"
click_at "$nx" "$ny"
wait_for 50 sh -c "[ \$(curl -s '$control/requests?path=/user-usage' | jq '[.requests[] | select(.query.limit == \"700\")] | length') -gt $fetches_before ]" ||
  fail "opening Activity sent no POST /user-usage?limit=700"
[ "$(requests /user-usage | jq -r '.requests[-1].method')" = POST ] || fail "the usage fetch is no POST"
wait_for 30 grep -q '^\[DEBUG\] activity items:' "$out" || fail "no activity items line"

# The demo account: 500 credits of 500, 450 subscription (400 and 50 reward credits) and 50
# manual, so the bar is nine tenths subscription and one tenth manual.
wait_for 30 grep -q '^\[DEBUG\] activity figure: 500/500  (100%)$' "$out" ||
  fail "the figure is not the demo account's: $(last_line 'activity figure')"
grep -q '^\[DEBUG\] activity balances: 450 (90%); 50 (10%);$' "$out" ||
  fail "the balances are not the demo account's: $(last_line 'activity balances')"
read -r track sub _ manual <<<"$(last_line 'activity bar' | sed 's/.*track=\([0-9]*\) sub=\([0-9,]*\) reward=\([0-9,]*\) manual=\([0-9,]*\)/\1 \2 \3 \4/')"
IFS=, read -r sub_x sub_w <<<"$sub"
IFS=, read -r man_x man_w <<<"$manual"
[ "$sub_x" = 0 ] && [ $((sub_w - track * 9 / 10)) -ge -1 ] && [ $((sub_w - track * 9 / 10)) -le 1 ] &&
  [ "$man_x" = "$sub_w" ] && [ $((man_x + man_w)) = "$track" ] ||
  fail "the bar is not nine tenths and one tenth: $(last_line 'activity bar')"

case "$scenario" in
  log)
    # The reader scrolls the log halfway down, past the first seconds of the visit.
    read -r lx ly <<<"$(item_centre activity log "$menu")"
    xdotool mousemove "$lx" "$ly"
    for _ in 1 2 3 4 5; do xdotool click 5; sleep 0.15; done
    sleep 3
    patch_usage "$(jq -c --argjson new "$(rows_json 3 1003)" '$new + .accounts[0].usage' <<<"$(state)")"
    newest=$(rows_json 1 1003 | jq -r '.[0] | "\(.timestamp)|\(.action)|\(.source)|\(.credits_used)|\(.reason)"')
    # An enhancement from mousepad refreshes the account data, and with it the open log.
    xdotool windowactivate --sync "$editor" >/dev/null 2>&1 || true
    sleep 0.5
    xdotool key --clearmodifiers ctrl+a
    sleep 0.2
    xdotool keydown ctrl key --delay 0 c c keyup ctrl
    wait_for 150 grep -q '^\[DEBUG\] activity log: inserted=3 ' "$out" ||
      fail "the three new rows were not inserted"
    line=$(last_line 'activity log:')
    top=$(sed 's/.* top=\(.*\) first_visible_before=.*/\1/' <<<"$line")
    before=$(sed 's/.* first_visible_before=\(.*\) first_visible_after=.*/\1/' <<<"$line")
    after=$(sed 's/.* first_visible_after=\(.*\)$/\1/' <<<"$line")
    [ "$top" = "$newest" ] || fail "the newest row is not on top: $line"
    [ "$before" != "$newest" ] && [ "$before" != "--" ] || fail "the log was not scrolled down: $line"
    [ "$before" = "$after" ] || fail "the rows in view moved: $line"
    [ -n "$(menu_window)" ] || fail "the menu closed"
    [ "$(requests /enhance | jq '.requests | length')" -ge 1 ] || fail "no enhancement was made"
    ;;
  admin)
    read -r lx ly <<<"$(item_centre activity link "$menu")"
    click_at "$lx" "$ly"
    wait_for 30 sh -c "grep '^\[DEBUG\] activity items:' '$out' | tail -n1 | grep -q ' apply='" ||
      fail "the details card did not open with the administrator rows"
    read -r ax ay <<<"$(item_centre activity amount "$menu")"
    click_at "$ax" "$ay"
    sleep 0.2
    xdotool type --delay 50 25
    read -r px py <<<"$(item_centre activity apply "$menu")"
    click_at "$px" "$py"
    wait_for 50 sh -c "[ \$(curl -s '$control/requests?path=/admin/user/grant-credits' | jq '.requests | length') -ge 1 ]" ||
      fail "Apply sent no grant"
    grant=$(requests /admin/user/grant-credits | jq -c '.requests[0]')
    [ "$(jq -r '.headers["X-Admin-Token"]' <<<"$grant")" = "$admin_token" ] || fail "the grant lacks the token header: $grant"
    [ "$(jq -c '.json' <<<"$grant")" = '{"confirm":true,"id":1001,"amount":25,"reason":"admin_test","source":"manual"}' ] ||
      fail "the grant's body is $(jq -c .json <<<"$grant")"
    # The forced refresh brings the new balance: 525 credits, 75 of them manual.
    wait_for 100 grep -q '^\[DEBUG\] activity figure: 525/500  (100%)$' "$out" ||
      fail "the figure did not change: $(last_line 'activity figure')"
    wait_for 30 grep -q '^\[DEBUG\] activity balances: 450 (86%); 75 (14%);$' "$out" ||
      fail "the balances did not change: $(last_line 'activity balances')"
    kill -TERM "$app_pid"; wait "$app_pid" 2>/dev/null
    for f in "$APPDATA/Quorlan/settings.json" "$APPDATA/Quorlan/app.log"; do
      [ -s "$f" ] || fail "no $f"
      ! grep -qF "$admin_token" "$f" || fail "the administrator token is in $(basename "$f")"
    done
    ;;
esac
echo "activity $scenario: ok"
