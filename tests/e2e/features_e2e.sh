#!/usr/bin/env bash
# End-to-end checks of the menu's Features section in the built program on a display of its own
# (Xvfb with openbox), signed in against the stand-in service whose account allows AI training,
# driven with xdotool through the toolbar's Features button (found by "[DEBUG] toolbar items:")
# and the cards' switches (found by "[DEBUG] features cards:", one line per render).
#
#   features_e2e.sh switch   PROGRAM STANDIN  the Features button shows the nine cards, entering
#                                             the section gives "Loading features…", then the
#                                             cards in catalogue order under INACTIVE; Zazudav
#                                             Idivav's switch toasts "Addon enabled: Zazudav
#                                             Idivav", moves the card under ACTIVE, stores the
#                                             switch on and the training consent off, and posts
#                                             one consent withdrawal and one activity record;
#                                             switching it off posts nothing
#   features_e2e.sh refused  PROGRAM STANDIN  the consent route answering 500 gives the warning
#                                             toast, the consent stays off
#   features_e2e.sh stalled  PROGRAM STANDIN  with the activity route stalled, the next switch is
#                                             answered at once (its toast within 2 s)
#   features_e2e.sh detail   PROGRAM STANDIN  "Learn more →" on Budget Guardrail slides in its
#                                             detail panel (found by "[DEBUG] features detail:")
#                                             titled "Budget guardrail" with the tag AI Tuning on
#                                             About; "Activate" toasts "Addon enabled: Budget
#                                             guardrail", the panel slides away, the card sits
#                                             under ACTIVE, the switch is stored and the service
#                                             holds "addon_enabled:budget_guardrail"; the card's
#                                             settings button opens the panel on Settings; a
#                                             filter pill filters the cards and keeps the panel;
#                                             Escape closes the panel and hides the menu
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
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; grep -v 'opacity\|raise()' "$f" | tail -n 40 >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 40 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}

desktop_begin features-e2e
desktop_x
desktop_standin "$standin"
control="http://127.0.0.1:$cport/control"

# The account allows AI training; the program takes that over at its token check.
account=$(curl -s "$control/state" | jq -c '.accounts[0] | .allow_training = 1')
curl -s -d "{\"accounts\": [$account]}" "$control/state" >/dev/null

export VELLOQ_DEBUG=1
desktop_signed_in <<JSON
{"user_token": "$token", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 440, "y": 720}}}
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
# A toast is a window titled with its text (matched literally).
toast_shown() {
  local pattern
  pattern=$(printf '%s' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g')
  [ -n "$(xdotool search --all --onlyvisible --pid "$app_pid" --name "^$pattern\$" 2>/dev/null)" ]
}
geometry_of() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
cards_lines() { grep -c '^\[DEBUG\] features cards:' "$out"; }
last_cards() { grep '^\[DEBUG\] features cards:' "$out" | tail -n1 | cut -d: -f2-; }
# The keys of the latest render in order, each with its group: "key@group ...".
card_order() { last_cards | tr ' ' '\n' | grep @ | cut -d= -f1 | tr '\n' ' ' | sed 's/ $//'; }
click_toolbar_item() {
  local geometry X Y
  geometry=$(grep '^\[DEBUG\] toolbar items:' "$out" | tail -n1 | tr ' ' '\n' | grep "^$1=" | cut -d= -f2)
  [ -n "$geometry" ] || fail "no position for toolbar item $1"
  IFS=, read -r ix iy iw ih <<<"$geometry"
  read -r X Y _ _ <<<"$(geometry_of "$toolbar")"
  xdotool mousemove $((X + ix + iw / 2)) $((Y + iy + ih / 2)) click 1
}
# Clicks an add-on's switch where the latest render put it, and waits for the render it causes.
click_switch() {
  local before geometry X Y
  before=$(cards_lines)
  geometry=$(last_cards | tr ' ' '\n' | grep "^$1@" | cut -d= -f2)
  [ -n "$geometry" ] || fail "no switch for $1 in: $(last_cards)"
  IFS=, read -r sx sy sw sh <<<"$geometry"
  read -r X Y _ H <<<"$(geometry_of "$(menu_window)")"
  ((sy + sh < H - 20)) || fail "the switch of $1 lies below the visible part of the menu"
  xdotool mousemove $((X + sx + sw / 2)) $((Y + sy + sh / 2)) click 1
  wait_for 50 sh -c "[ \$(grep -c '^\[DEBUG\] features cards:' '$out') -gt $before ]" ||
    fail "the switch of $1 brought no new render"
}
# Clicks the middle of a control of the latest cards line ("learn:KEY", "settings:KEY",
# "filter:VALUE").
click_card_control() {
  local geometry X Y
  geometry=$(last_cards | tr ' ' '\n' | grep "^$1=" | cut -d= -f2)
  [ -n "$geometry" ] || fail "no $1 in: $(last_cards)"
  IFS=, read -r cx cy cw ch <<<"$geometry"
  read -r X Y _ _ <<<"$(geometry_of "$(menu_window)")"
  xdotool mousemove $((X + cx + cw / 2)) $((Y + cy + ch / 2)) click 1
}
detail_lines() { grep -c "^\[DEBUG\] features detail: $1" "$out"; }
last_detail() { grep '^\[DEBUG\] features detail: open' "$out" | tail -n1; }
# A value of the latest open panel's line: a geometry (name=x,y,w,h) or a quoted text.
detail_value() {
  last_detail | grep -o " $1=\(\"[^\"]*\"\|[^ ]*\)" | head -n1 | cut -d= -f2- | tr -d '"'
}
# Waits for the panel's next open line (after `before` of them) and checks its key and tab.
wait_detail_open() {
  local before=$1 key=$2 tab=$3
  wait_for 30 sh -c "[ \$(grep -c '^\[DEBUG\] features detail: open' '$out') -gt $before ]" ||
    fail "no detail panel slid in for $key"
  [ "$(detail_value key)" = "$key" ] && [ "$(detail_value tab)" = "$tab" ] ||
    fail "the panel is: $(last_detail)"
}
posts() {  # path -> the recorded requests' bodies, one JSON a line
  curl -s "$control/requests?path=$1" | jq -c '.requests[].json'
}

wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
  fail "no toolbar on screen"
toolbar=$(toolbar_window)
wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line"
wait_for 50 sh -c "jq -e '.allow_training == true' '$settings' >/dev/null" ||
  fail "the token check did not take the account's training consent over"
sleep 1.5  # the splash builds the menu ahead; the reveal settles

# The Features button, then the sidebar's Features row, and the render that entering the
# section brings. Features is the only section the menu has so far, so the menu built ahead of
# time already shows it (and rendered its cards while hidden): the button shows those cards, and
# the row enters the section again. `opened_at` is the last line of the program's output before
# the row's click.
open_features() {
  local before geometry X Y
  click_toolbar_item addons
  wait_for 30 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan Menu\$' 2>/dev/null)\" ]" ||
    fail "the Features button did not open the menu"
  wait_for 30 grep -q '^\[DEBUG\] menu items:' "$out" || fail "no menu items line"
  wait_for 30 grep -q '^\[DEBUG\] features cards:' "$out" || fail "the menu shows no cards"
  [ "$(card_order | wc -w)" = 9 ] || fail "the button shows the cards $(card_order)"
  sleep 0.3
  before=$(cards_lines)
  opened_at=$(wc -l <"$out")
  geometry=$(grep '^\[DEBUG\] menu items:' "$out" | tail -n1 | tr ' ' '\n' | grep '^nav_addons=' | cut -d= -f2)
  [ -n "$geometry" ] || fail "no Features row in the sidebar"
  IFS=, read -r nx ny nw nh <<<"$geometry"
  read -r X Y _ _ <<<"$(geometry_of "$(menu_window)")"
  xdotool mousemove $((X + nx + nw / 2)) $((Y + ny + nh / 2)) click 1
  wait_for 50 sh -c "[ \$(grep -c '^\[DEBUG\] features cards:' '$out') -gt $before ]" ||
    fail "entering Features rendered no cards"
  sleep 0.3
}

case "$scenario" in
  switch)
    open_features
    loading=$(tail -n +$((opened_at + 1)) "$out" | grep -n '^\[DEBUG\] features: Loading features…' | head -n1 | cut -d: -f1)
    cards=$(tail -n +$((opened_at + 1)) "$out" | grep -n '^\[DEBUG\] features cards:' | head -n1 | cut -d: -f1)
    [ -n "$loading" ] && ((loading < cards)) || fail "\"Loading features…\" did not come before the cards"
    expected="custom_api_key@inactive inline_trigger@inactive local_llm@inactive personal_style_index@inactive privacy_shield@inactive smart_word_guard@inactive budget_guardrail@inactive custom_brand_icon@inactive language_translation@inactive"
    [ "$(card_order)" = "$expected" ] || fail "the cards are $(card_order)"

    click_switch privacy_shield
    wait_for 30 toast_shown "Addon enabled: Zazudav Idivav" || fail "no toast for the switch"
    [ "$(card_order | cut -d' ' -f1)" = "privacy_shield@active" ] ||
      fail "Zazudav Idivav is not the first card under ACTIVE: $(card_order)"
    jq -e '.addons.privacy_shield == true and .allow_training == false' "$settings" >/dev/null ||
      fail "the settings hold $(jq -c '{addons: .addons.privacy_shield, allow_training}' "$settings")"
    wait_for 50 sh -c "[ -n \"\$(curl -s '$control/requests?path=/user/track-activity' | jq '.requests[]')\" ]" ||
      fail "no activity record reached the service"
    sleep 0.5
    [ "$(posts /user/training-consent)" = "{\"token\":\"$token\",\"allow_training\":false}" ] ||
      fail "the consent posts are: $(posts /user/training-consent)"
    [ "$(posts /user/track-activity | jq -r .activity_type)" = "addon_enabled:privacy_shield" ] ||
      fail "the activity posts are: $(posts /user/track-activity)"
    [ "$(curl -s "$control/state" | jq '.accounts[0].allow_training')" = 0 ] ||
      fail "the service still has the account's training consent"

    sleep 0.5
    click_switch privacy_shield
    wait_for 30 toast_shown "Addon disabled: Zazudav Idivav" || fail "no toast for the switch-off"
    [ "$(card_order | cut -d' ' -f5)" = "privacy_shield@inactive" ] ||
      fail "Zazudav Idivav is not back under INACTIVE: $(card_order)"
    sleep 1
    [ "$(posts /user/training-consent | wc -l)" = 1 ] && [ "$(posts /user/track-activity | wc -l)" = 1 ] ||
      fail "the switch-off posted: $(posts /user/training-consent) $(posts /user/track-activity)"
    jq -e '.addons.privacy_shield == false' "$settings" >/dev/null || fail "the switch-off was not stored"
    ;;
  refused)
    curl -s -d '{"path": "/user/training-consent", "status": 500, "json": {"error": "down"}}' \
      "$control/script" >/dev/null
    open_features
    click_switch privacy_shield
    wait_for 50 toast_shown "Could not save training preference right now." ||
      fail "no warning for the refused withdrawal"
    jq -e '.allow_training == false' "$settings" >/dev/null || fail "the consent did not stay off"
    ;;
  stalled)
    curl -s -d '{"path": "/user/track-activity", "action": "stall", "stall_ms": 60000, "times": 3}' \
      "$control/script" >/dev/null
    open_features
    click_switch inline_trigger
    wait_for 30 toast_shown "Addon enabled: Inline Trigger" || fail "no toast for the first switch"
    wait_for 30 sh -c "[ -n \"\$(curl -s '$control/requests?path=/user/track-activity' | jq '.requests[]')\" ]" ||
      fail "the first activity record did not reach the service"
    sleep 0.5
    started=$(date +%s%N)
    click_switch custom_api_key
    wait_for 20 toast_shown "Addon enabled: Custom API (BYOK)" || fail "the next switch was not answered"
    elapsed=$((($(date +%s%N) - started) / 1000000))
    ((elapsed < 2000)) || fail "the next switch took $elapsed ms behind the stalled record"
    ;;
  detail)
    open_features
    read -r _ _ menu_w _ <<<"$(geometry_of "$(menu_window)")"
    before=$(detail_lines open)
    click_card_control learn:budget_guardrail
    wait_detail_open "$before" budget_guardrail about
    [ "$(detail_value title)" = "Budget guardrail" ] && [ "$(detail_value tag)" = "AI Tuning" ] &&
      [ "$(detail_value action_text)" = "Activate" ] || fail "the panel shows: $(last_detail)"
    # At rest over the right part of the menu: its left edge at 0.35 of the section area.
    IFS=, read -r px _ pw _ <<<"$(detail_value panel)"
    ((px > menu_w / 3 && px + pw <= menu_w)) || fail "the panel rests at $(detail_value panel) in a menu $menu_w wide"

    # Activate.
    gone=$(detail_lines gone)
    renders=$(cards_lines)
    IFS=, read -r ax ay aw ah <<<"$(detail_value action)"
    read -r X Y _ _ <<<"$(geometry_of "$(menu_window)")"
    xdotool mousemove $((X + ax + aw / 2)) $((Y + ay + ah / 2)) click 1
    wait_for 30 toast_shown "Addon enabled: Budget guardrail" || fail "no toast for Activate"
    wait_for 30 sh -c "[ \$(grep -c '^\[DEBUG\] features detail: gone' '$out') -gt $gone ]" ||
      fail "the panel did not slide away"
    wait_for 30 sh -c "[ \$(grep -c '^\[DEBUG\] features cards:' '$out') -gt $renders ]" ||
      fail "Activate brought no render"
    sleep 0.5
    [ "$(card_order | cut -d' ' -f1)" = "budget_guardrail@active" ] ||
      fail "Budget Guardrail is not under ACTIVE: $(card_order)"
    jq -e '.addons.budget_guardrail == true' "$settings" >/dev/null ||
      fail "the switch was not stored: $(jq -c .addons "$settings")"
    wait_for 50 sh -c "curl -s '$control/requests?path=/user/track-activity' | jq -e '.requests[] | select(.json.activity_type == \"addon_enabled:budget_guardrail\")' >/dev/null" ||
      fail "the service holds: $(posts /user/track-activity)"

    # The settings button of the enabled card opens the panel on Settings.
    before=$(detail_lines open)
    click_card_control settings:budget_guardrail
    wait_detail_open "$before" budget_guardrail settings
    [ "$(detail_value action_text)" = "Deactivate" ] || fail "the panel shows: $(last_detail)"

    # A filter pill outside the panel filters the cards and keeps the panel.
    IFS=, read -r px py pw ph <<<"$(detail_value panel)"
    pill=
    for value in enhancement appearance ai_tuning; do
      IFS=, read -r fx fy fw fh <<<"$(last_cards | tr ' ' '\n' | grep "^filter:$value=" | cut -d= -f2)"
      [ -n "$fx" ] || continue
      if ((fx + fw < px || fy + fh < py)); then pill=$value; break; fi
    done
    [ -n "$pill" ] || fail "every filter pill lies under the panel: $(last_cards)"
    gone=$(detail_lines gone)
    renders=$(cards_lines)
    click_card_control "filter:$pill"
    wait_for 30 sh -c "[ \$(grep -c '^\[DEBUG\] features cards:' '$out') -gt $renders ]" ||
      fail "the $pill pill brought no render"
    sleep 0.5
    case $pill in
      enhancement) expected="inline_trigger@inactive smart_word_guard@inactive language_translation@inactive" ;;
      appearance) expected="custom_brand_icon@inactive" ;;
      ai_tuning) expected="budget_guardrail@active custom_api_key@inactive local_llm@inactive personal_style_index@inactive privacy_shield@inactive" ;;
    esac
    [ "$(card_order)" = "$expected" ] || fail "the $pill pill shows $(card_order)"
    [ "$(detail_lines gone)" = "$gone" ] || fail "the pill closed the panel"

    # Escape closes the panel and hides the menu.
    xdotool windowactivate --sync "$(menu_window)" >/dev/null 2>&1 || true
    xdotool key Escape
    wait_for 30 sh -c "[ -z \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan Menu\$' 2>/dev/null)\" ]" ||
      fail "Escape did not hide the menu"
    wait_for 30 sh -c "[ \$(grep -c '^\[DEBUG\] features detail: gone' '$out') -gt $gone ]" ||
      fail "Escape did not close the panel"
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "features_e2e $scenario: ok"
