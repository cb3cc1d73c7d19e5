#!/usr/bin/env bash
# Zazudav Idivav's masked cloud route through the built program: switched on with its defaults,
# signed in against the stand-in, a fast-mode enhancement of mousepad's text through the
# shortcut (Ctrl held, C twice).
#
#   masked       "Hi John, write to john@example.com" reaches /enhance with X-Privacy-Shield "1",
#                [NAME_1] and [EMAIL_1] in `text` and the address nowhere in the body, and
#                mousepad gets the values back
#   bad_gateway  /enhance answering 502 with an HTML body twice: the only /enhance requests are
#                the masked call and, after a GET /health, the masked call again; then the
#                error toast, and mousepad keeps its text
#   refused      the service refusing connections: the error toast "Cannot connect to server at
#                ..."; once it listens again, no recorded request ever carried the address
#   plain        a text without personal data goes without the header; then "Apply to Cloud
#                LLM" is cleared in the panel (apply_cloud stored false) and the personal text
#                goes without it too
#
#   privacy_cloud_e2e.sh PROGRAM STANDIN [masked|bad_gateway|refused|plain]
set -uo pipefail

here=$(dirname "$0")
# shellcheck source=../support/desktop.sh
source "$here/../support/desktop.sh"
# shellcheck source=addon_panel_lib.sh
source "$here/addon_panel_lib.sh"

program=$1
standin=$2
scenario=${3:-masked}
token=demo-token-0000000000000000
personal="Hi John, write to john@example.com"
address="john@example.com"
plain_text="this is a test of teh sistem and it works"
panel=privacy_shield

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$APPDATA/Quorlan/app.log"; do
    [ -s "$f" ] && { echo "--- $f" >&2; grep -v 'opacity\|raise()' "$f" | tail -n 50 >&2; }
  done
  exit 1
}
control() { curl -s -d "$2" "http://127.0.0.1:$cport/control/$1"; }
requests() { curl -s "http://127.0.0.1:$cport/control/requests${1:+?path=$1}" | jq -c '.requests'; }
# A toast is a window of the program titled with its text.
toast_matching() { xdotool search --all --onlyvisible --pid "$app_pid" --name "$1" >/dev/null 2>&1; }
editor_changed() { xdotool getwindowname "$editor" 2>/dev/null | grep -q '^\*'; }
enhance_selection() {
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+a
  sleep 0.2
  xdotool keydown ctrl key --delay 0 c c keyup ctrl
}
saved_text() {
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+s
  wait_for 30 sh -c "! xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad did not save"
  cat "$work/doc.txt"
}

desktop_begin e2e-privacy-cloud
desktop_x 1280x900x24
desktop_standin "$standin"

start_in_tray=true
text=$personal
case $scenario in
  bad_gateway)
    control script '{"path": "/enhance", "status": 502, "body": "<html><body>Bad gateway</body></html>", "content_type": "text/html", "times": 2}' >/dev/null
    ;;
  refused) control refuse '{"on": true}' >/dev/null ;;
  plain)
    start_in_tray=false
    text=$plain_text
    export VELLOQ_DEBUG=1 QUORLAN_TEST_OPEN_SETTINGS=$panel
    ;;
esac

desktop_editor "$work/doc.txt" "$text"
desktop_signed_in <<JSON
{"user_token": "$token", "backend_url": "$url", "mode": "fast", "shortcut": "ctrl+c+c",
 "start_in_tray": $start_in_tray, "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 700, "y": 820}},
 "addons": {"privacy_shield": true}}
JSON
out="$work/program.out"
"$program" >"$out" 2>&1 &
app_pid=$!
pids+=($app_pid)
desktop_shortcuts_ready

case $scenario in
  masked)
    enhance_selection
    wait_for 100 editor_changed || fail "mousepad's text did not change"
    wait_for 30 grep -q "^\[E2E_TIMING\] mode=fast provider=cloud" "$out" || fail "no enhancement by the masked route"
    got=$(saved_text)
    # The service's answer held the placeholders (its improvement keeps them as they are): what
    # mousepad got has the values back.
    [ "$got" = "$personal" ] || fail "mousepad holds '$got'"
    sent=$(requests /enhance)
    [ "$(jq length <<<"$sent")" -eq 1 ] || fail "not exactly one /enhance request: $sent"
    [ "$(jq -r '.[0].headers["X-Privacy-Shield"]' <<<"$sent")" = 1 ] || fail "no X-Privacy-Shield header"
    [ "$(jq -r '.[0].json.text' <<<"$sent")" = "Hi [NAME_1], write to [EMAIL_1]" ] ||
      fail "the service got '$(jq -r '.[0].json.text' <<<"$sent")'"
    jq -r '.[0].body' <<<"$sent" | grep -qF "$address" && fail "the address is in the body"
    ;;
  bad_gateway)
    enhance_selection
    wait_for 150 toast_matching '^Server Error \(502\): ' || fail "no error toast"
    sent=$(requests /enhance)
    [ "$(jq length <<<"$sent")" -eq 2 ] || fail "not exactly two /enhance requests: $sent"
    for i in 0 1; do
      [ "$(jq -r ".[$i].headers[\"X-Privacy-Shield\"]" <<<"$sent")" = 1 ] || fail "call $i has no header"
      [ "$(jq -r ".[$i].json.text" <<<"$sent")" = "Hi [NAME_1], write to [EMAIL_1]" ] || fail "call $i was not masked"
    done
    first=$(jq '.[0].seq' <<<"$sent")
    second=$(jq '.[1].seq' <<<"$sent")
    requests /health | jq -e --argjson a "$first" --argjson b "$second" \
      'map(select(.method == "GET" and .seq > $a and .seq < $b)) | length == 1' >/dev/null ||
      fail "no GET /health between the two calls: $(requests /health)"
    sleep 2
    [ "$(jq length <<<"$(requests /enhance)")" -eq 2 ] || fail "another /enhance request followed"
    editor_changed && fail "mousepad's text changed"
    ;;
  refused)
    enhance_selection
    wait_for 150 toast_matching "^Cannot connect to server at $url\\.\$" || fail "no error toast"
    control refuse '{"on": false}' >/dev/null
    sleep 4  # what the program sends once the service listens again
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$url/health")" = 200 ] || fail "the service does not listen again"
    all=$(requests)
    grep -qF "$address" <<<"$all" && fail "a recorded request carried the address: $all"
    editor_changed && fail "mousepad's text changed"
    ;;
  plain)
    enhance_selection
    wait_for 100 editor_changed || fail "mousepad's text did not change"
    saved_text >/dev/null
    sent=$(requests /enhance)
    [ "$(jq length <<<"$sent")" -eq 1 ] || fail "not exactly one /enhance request: $sent"
    [ "$(jq -r '.[0].headers["X-Privacy-Shield"] // "none"' <<<"$sent")" = none ] ||
      fail "a text without personal data carried the header"

    # The panel: "Apply to Cloud LLM" cleared.
    panel_open_features "$panel"
    panel_click_box "$panel" apply_cloud up
    wait_for 50 sh -c "jq -e '.addons_config.privacy_shield.apply_cloud == false and .addons_config.privacy_shield.apply_byok == false and .addons_config.privacy_shield.apply_local == false' '$APPDATA/Quorlan/settings.json' >/dev/null" ||
      fail "apply_cloud was not stored off: $(jq -c '.addons_config.privacy_shield' "$APPDATA/Quorlan/settings.json")"
    xdotool key Escape
    wait_for 30 sh -c "[ -z \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan Menu\$' 2>/dev/null)\" ]" ||
      fail "the menu did not close"

    xdotool windowactivate --sync "$editor" >/dev/null 2>&1
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 "$personal"
    enhance_selection
    wait_for 100 sh -c "[ \$(curl -s 'http://127.0.0.1:$cport/control/requests?path=/enhance' | jq '.requests | length') -eq 2 ]" ||
      fail "the personal text was not sent"
    sent=$(requests /enhance)
    [ "$(jq -r '.[1].headers["X-Privacy-Shield"] // "none"' <<<"$sent")" = none ] ||
      fail "the header went with Apply to Cloud LLM cleared"
    [ "$(jq -r '.[1].json.text' <<<"$sent")" = "$personal" ] || fail "the service got '$(jq -r '.[1].json.text' <<<"$sent")'"
    ;;
esac

kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS"
