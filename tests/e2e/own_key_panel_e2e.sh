#!/usr/bin/env bash
# The own-key settings panel in the built program's Features section, inside a private session
# bus with gnome-keyring unlocked in the run's temporary home, signed in against the stand-in,
# whose provider API (under /v1) is the DeepSeek origin. The Custom API Key card opens with its
# inline panel; xdotool works it through the places the panel reports.
#
#   saved   the DeepSeek accordion opened, a key typed, Save: "Saved. Routing and provider
#           settings updated." (and its toast); settings.json holds api_key "" and
#           api_key_secure "keyring:custom_api_key", the keyring holds the key; "Test
#           connection" gives "Connection OK." and stores connection_state "connected"; with the
#           provider's balance at 0 it gives the 402 message
#   order   "Custom API Key" chosen in slot 1: "Routing order saved.", route_priority
#           ["byok", "cloud", "local"], route_mode "byok_priority"; then, with the secret service
#           stopped, a typed key and Save give "Could not save BYOK settings." and settings.json
#           stays as it was
#
# In both the key is in no file in clear, nor in app.log or the program's output.
#
#   own_key_panel_e2e.sh PROGRAM STANDIN [saved|order]
set -uo pipefail

if [ -z "${E2E_SESSION_BUS:-}" ]; then
  exec dbus-run-session -- bash -c 'E2E_SESSION_BUS=$DBUS_SESSION_BUS_ADDRESS exec bash "$0" "$@"' "$0" "$@"
fi

here=$(dirname "$0")
# shellcheck source=../support/desktop.sh
source "$here/../support/desktop.sh"
# shellcheck source=addon_panel_lib.sh
source "$here/addon_panel_lib.sh"

program=$1
standin=$2
scenario=${3:-saved}
token=demo-token-0000000000000000
provider_key="sk-e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
panel=custom_api_key

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$APPDATA/Quorlan/app.log"; do
    [ -s "$f" ] && { echo "--- $f" >&2; grep -v 'opacity\|raise()' "$f" | tail -n 50 >&2; }
  done
  exit 1
}
control() { curl -s -d "$2" "http://127.0.0.1:$cport/control/$1"; }
settings_json() { cat "$APPDATA/Quorlan/settings.json"; }
own_options() { jq -c '.addons_config.custom_api_key' "$APPDATA/Quorlan/settings.json"; }
toast_named() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
keyring_holds() { [ "$(secret-tool lookup server Quorlan user custom_api_key 2>/dev/null)" = "$1" ]; }

desktop_begin e2e-own-key-panel
desktop_keyring
keyring_pid=${pids[-1]}
desktop_x 1280x900x24
desktop_standin "$standin"
control state "$(jq -nc --arg k "$provider_key" '{provider: {api_key: $k, balance: 100}}')" >/dev/null

export VELLOQ_DEBUG=1 QUORLAN_TEST_OPEN_SETTINGS=$panel
desktop_signed_in <<JSON
{"user_token": "$token", "backend_url": "$url", "deepseek_api_origin": "$url",
 "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 300, "y": 820}},
 "addons": {"custom_api_key": true},
 "addons_config": {"custom_api_key": {"route_priority": ["local", "byok", "cloud"],
                                      "connection_state": "not_connected"}}}
JSON
out="$work/program.out"
"$program" >"$out" 2>&1 &
app_pid=$!
pids+=($app_pid)

panel_open_features "$panel"

# Types into an entry of the panel: its text selected first, so the typing replaces it.
type_into() {
  panel_click "$panel" "$1" "${3:-down}"
  sleep 0.2
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$2"
}

case $scenario in
  saved)
    panel_click "$panel" deepseek_header
    sleep 0.5
    type_into api_key "$provider_key"
    mark=$(panel_mark)
    panel_click "$panel" save
    panel_status_since "$mark" "$panel" "Saved. Routing and provider settings updated."
    wait_for 50 toast_named 'Saved\. Routing and provider settings updated\.' || fail "no toast of the save"
    wait_for 50 sh -c "jq -e '.addons_config.custom_api_key.api_key_secure == \"keyring:custom_api_key\"' '$APPDATA/Quorlan/settings.json' >/dev/null" ||
      fail "settings.json does not name the keyring entry: $(own_options)"
    [ "$(own_options | jq -r '.api_key')" = "" ] || fail "api_key is not empty: $(own_options)"
    [ "$(own_options | jq -r '.provider')" = deepseek ] || fail "the provider was not written"
    keyring_holds "$provider_key" || fail "the keyring does not hold the typed key"

    mark=$(panel_mark)
    panel_click "$panel" test_connection
    panel_status_since "$mark" "$panel" "Testing DeepSeek connection..."
    panel_status_since "$mark" "$panel" "Connection OK."
    wait_for 50 sh -c "jq -e '.addons_config.custom_api_key.connection_state == \"connected\"' '$APPDATA/Quorlan/settings.json' >/dev/null" ||
      fail "connection_state was not stored: $(own_options)"
    asked=$(curl -s "http://127.0.0.1:$cport/control/requests?path=/v1/chat/completions" | jq -c '.requests')
    [ "$(jq -r '.[-1].headers.Authorization' <<<"$asked")" = "Bearer $provider_key" ] ||
      fail "the test did not reach the provider with the key"

    control state '{"provider": {"balance": 0}}' >/dev/null
    mark=$(panel_mark)
    panel_click "$panel" test_connection
    panel_status_since "$mark" "$panel" "Connection failed: no DeepSeek credits (HTTP 402). Add balance to run this test."
    wait_for 50 sh -c "jq -e '.addons_config.custom_api_key.connection_state == \"not_connected\"' '$APPDATA/Quorlan/settings.json' >/dev/null" ||
      fail "connection_state did not go back: $(own_options)"
    ;;
  order)
    panel_click "$panel" slot_1 up
    sleep 0.6  # the list opens
    mark=$(panel_mark)
    xdotool key Down Return
    panel_status_since "$mark" "$panel" "Routing order saved."
    wait_for 50 sh -c "jq -e '.addons_config.custom_api_key.route_priority == [\"byok\", \"cloud\", \"local\"] and .addons_config.custom_api_key.route_mode == \"byok_priority\"' '$APPDATA/Quorlan/settings.json' >/dev/null" ||
      fail "the order was not stored: $(own_options)"

    # The secret service goes away: the next save stores nothing.
    kill "$keyring_pid" 2>/dev/null
    wait_for 100 sh -c '! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"' ||
      fail "the secret service did not stop"
    sleep 0.5
    before=$(settings_json)
    panel_click "$panel" deepseek_header
    sleep 0.5
    type_into api_key "$provider_key"
    mark=$(panel_mark)
    panel_click "$panel" save
    panel_status_since "$mark" "$panel" "Could not save BYOK settings."
    wait_for 50 toast_named 'Could not save BYOK settings\.' || fail "no warning toast of the failed save"
    sleep 1
    [ "$(settings_json)" = "$before" ] || fail "the failed save changed settings.json"
    ;;
esac

# ---- the key stays in the keyring ----
for f in "$APPDATA/Quorlan/settings.json" "$APPDATA/Quorlan/app.log" "$out"; do
  grep -qF "$provider_key" "$f" && fail "$(basename "$f") holds the key"
done
grep -rlF "$provider_key" "$APPDATA" "$HOME" 2>/dev/null | grep -v '/keyrings/' | grep -q . &&
  fail "a file holds the key in clear: $(grep -rlF "$provider_key" "$APPDATA" "$HOME" 2>/dev/null | grep -v '/keyrings/')"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS"
