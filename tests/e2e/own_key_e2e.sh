#!/usr/bin/env bash
# The own-key route through the built program: a private session bus with gnome-keyring
# unlocked in the run's temporary home, the provider key stored there by a small driver, the
# program signed in with custom_api_key on and its base URL at the stand-in's /v1, and one
# fast-mode enhancement of mousepad's selection.
#
#   answered  the provider answers (the Bearer key, the text inside <selected_text>); no
#             /enhance, the credits stay, a local activity row with gpt_model byok_deepseek
#   fallback  the provider answers 500: /enhance gets the request tagged
#             byok_fallback:http_500:shortcut and the fallback toast shows
#   masked    Zazudav Idivav on with apply_byok: the provider sees [NAME_1] and [EMAIL_1],
#             mousepad gets the values back
#
# In every scenario neither settings.json nor app.log holds the key.
#
#   own_key_e2e.sh PROGRAM STANDIN KEYRING_STORE [answered|fallback|masked]
set -uo pipefail

if [ -z "${E2E_SESSION_BUS:-}" ]; then
  exec dbus-run-session -- bash -c 'E2E_SESSION_BUS=$DBUS_SESSION_BUS_ADDRESS exec bash "$0" "$@"' "$0" "$@"
fi

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

program=$1
standin=$2
keyring_store=$3
scenario=${4:-answered}
token=demo-token-0000000000000000
provider_key="sk-e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work/appdata/Quorlan/app.log"; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 60 "$f" >&2; }; done
  exit 1
}
control() { curl -s -d "$2" "http://127.0.0.1:$cport/control/$1"; }
state() { curl -s "http://127.0.0.1:$cport/control/state"; }
requests() { curl -s "http://127.0.0.1:$cport/control/requests?path=$1" | jq -c '.requests'; }
toast_named() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

desktop_begin e2e-own-key
desktop_keyring
desktop_x

# ---- the provider's key, in the keyring and at the stand-in's provider ----
"$keyring_store" "$provider_key" || fail "the driver could not store the key"
desktop_standin "$standin"

case $scenario in
  masked)
    text="Hi John, mail teh report to john@example.com"
    expected="Hi John, mail the report to john@example.com"
    shield=true
    ;;
  *)
    text="this is a test of teh sistem and it works"
    expected="This is a test of the sistem and it works."
    shield=false
    ;;
esac
# The service's own improvement of the text (its request is forgotten again).
[ "$scenario" = fallback ] && desktop_expected_enhancement "$text" "$token"
control state "$(jq -nc --arg k "$provider_key" '{provider: {api_key: $k}}')" >/dev/null
[ "$scenario" = fallback ] &&
  control script '{"path": "/v1/chat/completions", "status": 500, "json": {"error": {"message": "internal"}}}' >/dev/null

desktop_editor "$work/doc.txt" "$text"

desktop_signed_in <<JSON
{"user_token": "$token", "backend_url": "$url", "mode": "fast", "shortcut": "ctrl+c+c",
 "start_in_tray": true, "last_login_email": "demo@quorlan.local",
 "addons": {"custom_api_key": true, "privacy_shield": $shield},
 "addons_config": {
   "custom_api_key": {"api_key_secure": "keyring:custom_api_key", "base_url": "$url/v1",
                      "route_priority": ["byok", "local", "cloud"], "allow_cloud_fallback": true},
   "privacy_shield": {"apply_byok": true}}}
JSON
"$program" >"$work/program.out" 2>&1 &
app_pid=$!
pids+=($app_pid)

desktop_shortcuts_ready

# ---- the enhancement ----
xdotool key --clearmodifiers ctrl+a
sleep 0.2
xdotool keydown ctrl key --delay 0 c c keyup ctrl

if [ "$scenario" = fallback ]; then
  wait_for 100 toast_named 'DEEPSEEK fallback: switched provider \(http 500\)\.' ||
    fail "no fallback toast"
fi

wait_for 100 sh -c "xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad's text did not change"
wait_for 30 grep -q "^\[E2E_TIMING\] mode=fast" "$work/program.out" || fail "no end-to-end timing line"
xdotool windowactivate --sync "$editor" >/dev/null 2>&1
xdotool key --clearmodifiers ctrl+s
wait_for 30 sh -c "! xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad did not save"
got=$(cat "$work/doc.txt")
[ "$got" = "$expected" ] || fail "mousepad holds '$got', expected '$expected'"

# ---- what the provider and the service saw ----
provider=$(requests /v1/chat/completions)
enhance=$(requests /enhance)
[ "$(jq length <<<"$provider")" -eq 1 ] || fail "not exactly one provider request: $provider"
[ "$(jq -r '.[0].headers.Authorization' <<<"$provider")" = "Bearer $provider_key" ] ||
  fail "the provider request does not carry the Bearer key"
sent=$(jq -r '.[0].json.messages[1].content' <<<"$provider")
case $scenario in
  answered)
    [ "$sent" = "$(printf '<selected_text>\n%s\n</selected_text>' "$text")" ] || fail "the provider got '$sent'"
    [ "$(jq length <<<"$enhance")" -eq 0 ] || fail "an /enhance request was sent"
    [ "$(state | jq '.accounts[0].credits')" -eq 500 ] || fail "the credits changed"
    wait_for 50 sh -c "jq -e '.local_activity_overlay | map(select(.gpt_model == \"byok_deepseek\" and .action == \"enhance_fast\" and .credits_used == 0)) | length == 1' '$APPDATA/Quorlan/settings.json' >/dev/null" ||
      fail "no local activity row for the own-key enhancement"
    ;;
  fallback)
    [ "$(jq length <<<"$enhance")" -eq 1 ] || fail "not exactly one /enhance request: $enhance"
    [ "$(jq -r '.[0].json.source' <<<"$enhance")" = "byok_fallback:http_500:shortcut" ] ||
      fail "the /enhance source is '$(jq -r '.[0].json.source' <<<"$enhance")'"
    [ "$(jq -r '.[0].json._byok_fallback_reason' <<<"$enhance")" = "http_500" ] || fail "no fallback reason in /enhance"
    [ "$(jq -r '.[0].json._skip_local_override' <<<"$enhance")" = "true" ] || fail "the local route was not skipped"
    grep -qF "$provider_key" <<<"$enhance" && fail "the key reached the /enhance body"
    ;;
  masked)
    [ "$sent" = "$(printf '<selected_text>\nHi [NAME_1], mail teh report to [EMAIL_1]\n</selected_text>')" ] ||
      fail "the provider got '$sent'"
    [ "$(jq length <<<"$enhance")" -eq 0 ] || fail "an /enhance request was sent"
    ;;
esac

# ---- the key stays in the keyring ----
grep -qF "$provider_key" "$APPDATA/Quorlan/settings.json" && fail "settings.json holds the key"
grep -qF "$provider_key" "$APPDATA/Quorlan/app.log" && fail "app.log holds the key"
grep -qF "$provider_key" "$work/program.out" && fail "the program's output holds the key"
grep -q '"keyring:custom_api_key"' "$APPDATA/Quorlan/settings.json" || fail "the keyring reference is gone"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS"
