#!/usr/bin/env bash
# The guards before an enhancement, end to end on a display of its own (Xvfb with openbox) with
# mousepad, against the stand-in service. A settings panel is typed into through a driver that
# runs the program's start-up and opens the add-on's inline settings area in the menu's Features
# section (the add-on detail panel that opens it for the user is not built yet); the
# enhancement itself runs in the built program, started afterwards on the settings the panel
# saved.
#
#   budget   PROGRAM STANDIN DRIVER  2 typed as the daily limit in the guardrail's panel, two
#                                    counting rows of today in the account's log: the shortcut
#                                    shows "Blocked by budget guardrail: Daily enhancements
#                                    (Used 2/2)", no /enhance is sent, mousepad keeps its text
#   confirm  PROGRAM STANDIN DRIVER  a 300-word selection opens "Large Selection" with the word
#                                    count and the cloud estimate; the shortcut again while it
#                                    waits is refused; Escape cancels (the warning, nothing sent,
#                                    the guardrail's pending_today back where it was); the next
#                                    time Return lets the enhancement run
#   terms    PROGRAM STANDIN DRIVER  "Acme" and "acme" saved as blocked terms in Zizav Azaz
#                                    Uzire's panel: /enhance carries smart_word_guard_terms with
#                                    "Acme" alone, and mousepad's result holds no "acme" in any
#                                    case
#
# With GUARDS_KEEP=DIR a failed run's folder (logs, settings, the editor's file) is copied there.
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
driver=$4
token=demo-token-0000000000000000
app_pid=

fail() {
  echo "FAIL: $*" >&2; [ -n "${GUARDS_KEEP:-}" ] && cp -r "$work" "$GUARDS_KEEP"
  for f in "$work"/*.out; do [ -s "$f" ] && { echo "--- $f" >&2; grep -v 'opacity\|raise()' "$f" | tail -n 40 >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 40 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}
control() { curl -s -d "$2" "http://127.0.0.1:$cport/control/$1"; }
requests() { curl -s "http://127.0.0.1:$cport/control/requests?path=$1" | jq -c '.requests'; }
settings_file() { echo "$APPDATA/Quorlan/settings.json"; }
setting() { jq -c "$1" "$(settings_file)"; }
# A toast is a window titled with its text (matched literally).
toast_shown() {
  local pattern
  pattern=$(printf '%s' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g')
  [ -n "$(xdotool search --all --onlyvisible --name "^$pattern\$" 2>/dev/null)" ]
}
dialog_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Large Selection$' 2>/dev/null | head -n1; }
enhance_shortcut() {
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+a
  sleep 0.2
  xdotool keydown ctrl key --delay 0 c c keyup ctrl
}

desktop_begin "e2e-guards-$scenario"
desktop_x
desktop_standin "$standin"

# ---- the panel, typed into through the driver ----
run_driver() {
  local out="$work/driver.out"
  mkfifo "$work/commands"
  "$driver" <"$work/commands" >"$out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  exec 3>"$work/commands"
  wait_for 300 grep -q '^READY' "$out" || fail "the driver did not start"
  wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
    fail "no toolbar on screen"
  sleep 1.5  # the splash builds the menu ahead; the reveal settles
  echo "panel $1" >&3
  wait_for 100 grep -q "^PANEL $1\$" "$out" || fail "the $1 panel did not open: $(grep '^PANEL' "$out")"
}
# Clicks the middle of a panel widget once the driver has scrolled it into view.
click_widget() {
  local out="$work/driver.out" seen line x y w h
  seen=$(wc -l <"$out")
  echo "where $1" >&3
  wait_for 50 sh -c "tail -n +$((seen + 1)) '$out' | grep -q '^AT $1 '" || fail "the driver did not place $1"
  line=$(tail -n +$((seen + 1)) "$out" | grep "^AT $1 " | head -n1)
  read -r _ _ x y w h <<<"$line"
  [ "$x" != none ] || fail "no $1 on screen"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  sleep 0.3
}
end_driver() {
  echo quit >&3
  exec 3>&-
  wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the driver did not quit"
}

# ---- the built program ----
start_program() {
  "$program" >"$work/program.out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  desktop_shortcuts_ready
  # The start-up refresh has brought the account's log (the guardrail counts it).
  wait_for 100 sh -c "[ \"\$(curl -s 'http://127.0.0.1:$cport/control/requests?path=/user-usage' | jq '.requests | length')\" -ge 1 ]" ||
    fail "the start-up refresh did not fetch the usage log"
  sleep 1
}

base_settings() {  # extra settings JSON -> settings.json of a signed-in start
  # (not in a pipeline: desktop_signed_in exports the environment of the start)
  desktop_signed_in <<<"$(jq -n --arg t "$token" --arg u "$url" --argjson extra "$1" \
    '{user_token: $t, backend_url: $u, mode: "fast", shortcut: "ctrl+c+c",
      last_login_email: "demo@quorlan.local", notification_corner: "top_left",
      pos_by_account: {"demo@quorlan.local": {x: 440, y: 720}}} * $extra')"
}

case "$scenario" in
  budget)
    now_utc() { date -u -d "$1" +%Y-%m-%dT%H:%M:%SZ; }
    account=$(curl -s "http://127.0.0.1:$cport/control/state" | jq -c --arg a "$(now_utc '-1 minute')" \
      --arg b "$(now_utc '-2 minutes')" --arg c "$(now_utc '-3 minutes')" '.accounts[0] | .usage = [
        {timestamp: $a, action: "enhance_fast", source: "shortcut", credits_used: 1},
        {timestamp: $b, action: "deposit_manual", source: "admin", credits_used: 50},
        {timestamp: $c, action: "enhance_smart", source: "shortcut", credits_used: 1}] + .usage')
    control state "{\"accounts\": [$account]}" >/dev/null
    text="this is a test of teh sistem"
    desktop_editor "$work/doc.txt" "$text"
    base_settings '{"addons": {"budget_guardrail": true}}'

    run_driver budget_guardrail
    click_widget budget_entry_budget_daily
    xdotool type --delay 60 "2"
    wait_for 30 sh -c "jq -e '.budget_daily == 2' '$(settings_file)' >/dev/null" ||
      fail "the daily limit was not saved: $(setting .budget_daily)"
    [ "$(setting '[.budget_monthly, .budget_credit_daily, .budget_credit_monthly]')" = '["","",""]' ] ||
      fail "the other limits are $(setting '[.budget_monthly, .budget_credit_daily, .budget_credit_monthly]')"
    end_driver
    control reset '{}' >/dev/null 2>&1 || true
    control state "{\"accounts\": [$account]}" >/dev/null

    start_program
    enhance_shortcut
    wait_for 50 toast_shown "Blocked by budget guardrail: Daily enhancements (Used 2/2)" ||
      fail "no guardrail toast"
    sleep 1
    [ "$(requests /enhance | jq length)" -eq 0 ] || fail "an /enhance request was sent"
    [ "$(cat "$work/doc.txt")" = "$text" ] || fail "mousepad's file changed"
    xdotool getwindowname "$editor" | grep -q '^\*' && fail "mousepad's text changed"
    ;;

  confirm)
    text=$(for i in $(seq 1 300); do printf 'lorem '; done | sed 's/ $//')
    desktop_editor "$work/doc.txt" "$text"
    export VELLOQ_DEBUG=1
    base_settings '{"addons": {"budget_guardrail": true, "smart_word_guard": true}, "budget_daily": 50}'
    start_program
    before=$(setting '.addons_config.budget_guardrail.pending_today // 0')

    enhance_shortcut
    wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Large Selection\$' 2>/dev/null)\" ]" ||
      fail "no Large Selection window"
    dialog=$(dialog_window)
    # 1799 characters: prompt 450, completion 90, weighted 648 tokens -> 1 credit.
    expected='[DEBUG] large selection: You are about to enhance 300 words.\nEstimated cost (Cloud): 1 credit.\n\nThis is a pre-check estimate. Final credits are calculated after processing.\n\nContinue with enhancement?'
    grep -qxF "$expected" "$work/program.out" ||
      fail "the dialog asks: $(grep '^\[DEBUG\] large selection' "$work/program.out")"
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    ((WIDTH >= 520 && HEIGHT >= 250 && X >= 20 && Y >= 20)) || fail "the dialog is ${WIDTH}x${HEIGHT} at $X,$Y"
    [ "$(setting '.addons_config.budget_guardrail.pending_today')" = $((before + 1)) ] ||
      fail "the guardrail did not reserve: $(setting .addons_config.budget_guardrail)"

    # The shortcut again while the dialog waits: the driver refuses it.
    sleep 1
    xdotool keydown ctrl key --delay 0 c c keyup ctrl
    wait_for 50 toast_shown "Enhancement already running. Please wait." || fail "the second request was not refused"
    [ -n "$(dialog_window)" ] || fail "the dialog closed"

    xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
    sleep 0.3
    xdotool key Escape
    wait_for 50 toast_shown "Zizav Azaz Uzire canceled the enhancement." || fail "no cancel warning"
    [ -z "$(dialog_window)" ] || fail "the dialog is still open"
    wait_for 20 sh -c "[ \"\$(jq -c '.addons_config.budget_guardrail.pending_today' '$(settings_file)')\" = $before ]" ||
      fail "pending_today is $(setting .addons_config.budget_guardrail.pending_today), was $before"
    sleep 1
    [ "$(requests /enhance | jq length)" -eq 0 ] || fail "an /enhance request was sent after Escape"

    sleep 1  # the shortcut's repeat guard
    enhance_shortcut
    wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Large Selection\$' 2>/dev/null)\" ]" ||
      fail "no Large Selection window the second time"
    xdotool windowactivate --sync "$(dialog_window)" >/dev/null 2>&1 || true
    sleep 0.3
    xdotool key Return
    wait_for 100 sh -c "xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad's text did not change"
    [ "$(requests /enhance | jq length)" -eq 1 ] || fail "not exactly one /enhance request: $(requests /enhance | jq length)"
    [ "$(requests /enhance | jq -r '.[0].json.text' | wc -w)" -ge 40 ] || fail "the request carries too little text"
    ;;

  terms)
    text="acme builds teh tools and Acme ships them"
    desktop_editor "$work/doc.txt" "$text"
    base_settings '{"addons": {"smart_word_guard": true}}'

    run_driver smart_word_guard
    click_widget swg_blocked
    xdotool type --delay 40 "Acme"
    xdotool key Return
    xdotool type --delay 40 "acme"
    click_widget swg_save_rules
    wait_for 30 toast_shown "Zizav Azaz Uzire terminology rules saved." || fail "no saved toast"
    [ "$(setting .addons_config.smart_word_guard.blocked_terms_text)" = '"Acme\nacme"' ] ||
      fail "the blocked terms are $(setting .addons_config.smart_word_guard.blocked_terms_text)"
    end_driver
    control reset '{}' >/dev/null

    start_program
    enhance_shortcut
    wait_for 100 sh -c "xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad's text did not change"
    wait_for 30 grep -q "^\[E2E_TIMING\] mode=fast" "$work/program.out" || fail "no end-to-end timing line"
    xdotool windowactivate --sync "$editor" >/dev/null 2>&1
    xdotool key --clearmodifiers ctrl+s
    wait_for 30 sh -c "! xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad did not save"
    enhance=$(requests /enhance)
    [ "$(jq length <<<"$enhance")" -eq 1 ] || fail "not exactly one /enhance request: $enhance"
    terms=$(jq -c '.[0].json.smart_word_guard_terms' <<<"$enhance")
    [ "$terms" = '{"blocked_terms":["Acme"],"required_terms":[],"canonical_rules":[],"strictness":"balanced"}' ] ||
      fail "the request's terms are $terms"
    got=$(cat "$work/doc.txt")
    grep -qi acme <<<"$got" && fail "mousepad holds '$got'"
    [ "$got" = "builds the tools and ships them." ] || fail "mousepad holds '$got'"
    ;;

  *)
    fail "unknown scenario $scenario"
    ;;
esac
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "guards_e2e $scenario: ok"
