#!/usr/bin/env bash
# The local_llm add-on's switch and panel in the built program's Features section, signed in
# against the stand-in service, with the engine (the stand-in inference server) in place.
#
#   consent  no model: switching Local LLM on asks "Local AI — download required"; No leaves
#            it off and downloads nothing; Yes opens its panel, whose setup downloads the model
#            from the stand-in's model hub over HTTPS (stalled half-way), with the bar, a tip and
#            "Cancel download" in sight
#   delete   a sparse model too: the setup reaches ready at start-up and the panel opens with
#            the disk section; "Delete local AI files" and Yes remove the engine and models
#            folders, keep credit_cache.json and pending_usage.jsonl, and the panel says
#            "Local AI files removed. Turn the addon off and on again to redownload."
#
#   local_panel_e2e.sh SCENARIO PROGRAM STANDIN LLAMA_STANDIN
set -uo pipefail

here=$(dirname "$0")
# shellcheck source=../support/desktop.sh
source "$here/../support/desktop.sh"
# shellcheck source=addon_panel_lib.sh
source "$here/addon_panel_lib.sh"

scenario=$1
program=$2
standin=$3
llama_standin=$4
token=demo-token-0000000000000000
panel=local_llm
tls="$(cd "$here/../fixtures/tls" && pwd)"
model_path=/Qwen/Qwen2.5-7B-Instruct-GGUF/resolve/main/qwen2.5-7b-instruct-q3_k_m.gguf

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$APPDATA/Quorlan/app.log"; do
    [ -s "$f" ] && { echo "--- $f" >&2; grep -v 'opacity\|raise()' "$f" | tail -n 50 >&2; }
  done
  exit 1
}

desktop_begin "e2e-local-panel-$scenario"
desktop_x 1280x900x24
desktop_standin "$standin"

# ---- the model hub: a second stand-in over HTTPS, its model stalled after 40 MB ----
"$standin" --host 127.0.0.1 --port 0 --control-port 0 --tls-cert "$tls/test_hosts.pem" \
  --tls-key "$tls/server.key" >"$work/hosts.json" 2>"$work/hosts.out" &
pids+=($!)
wait_for 100 grep -qs '"control_port"' "$work/hosts.json" || fail "the hosts' stand-in did not start"
hport=$(jq -r .port "$work/hosts.json")
hcontrol="http://127.0.0.1:$(jq -r .control_port "$work/hosts.json")"
curl -s -d "$(jq -nc --arg p "$model_path" '{llm: {model: {path: $p, file: "model", sha256: "0000000000000000000000000000000000000000000000000000000000000000"},
  files: {model: {size: 2500000000, stall_after: 40000000, stall_ms: 120000}}}}')" \
  "$hcontrol/control/state" >/dev/null
model_requests() { curl -s "$hcontrol/control/requests?path=$model_path" | jq '.requests | length'; }
export QUORLAN_TEST_CA_FILE="$tls/ca.pem"
export QUORLAN_TEST_LOOPBACK_HOSTS=release.quorlan.test,api.quorlan.test,models.quorlan.test,files.quorlan.test

# ---- the local AI folder ----
llm="$LOCALAPPDATA/Quorlan/llm"
mkdir -p "$llm/engine" "$llm/models"
cp "$llama_standin" "$llm/engine/llama-server"
echo '{"token_hash": "x", "credits": 7, "ts": 0}' >"$llm/credit_cache.json"
echo '{"token_hash": "x", "char_count": 12, "ts": 0}' >"$llm/pending_usage.jsonl"
export STANDIN_LLAMA_RECORD="$work/record.jsonl" STANDIN_LLAMA_SCRIPT="$work/script.json"
echo '{"load_ms": 300}' >"$STANDIN_LLAMA_SCRIPT"
end_our_servers() {
  local pid
  for pid in $(grep '"event":"start"' "$work/record.jsonl" 2>/dev/null | jq -r .pid); do
    { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF "$work/" && kill -KILL "$pid" 2>/dev/null
  done
  return 0
}
desktop_at_exit end_our_servers

on=false
if [ "$scenario" = delete ]; then
  truncate -s 2500000000 "$llm/models/qwen2.5-7b-instruct-q3_k_m.gguf"
  on=true
fi
export VELLOQ_DEBUG=1 QUORLAN_TEST_OPEN_SETTINGS=$panel
desktop_signed_in <<JSON
{"user_token": "$token", "backend_url": "$url", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 300, "y": 820}},
 "local_llm_release_host": "release.quorlan.test:$hport",
 "local_llm_release_api_host": "api.quorlan.test:$hport",
 "local_llm_model_host": "models.quorlan.test:$hport",
 "addons": {"local_llm": $on}}
JSON
# A development run: only there does the setup take the test hosts and their CA.
export QUORLAN_BUILT_PROGRAM=0
settings="$APPDATA/Quorlan/settings.json"
log="$APPDATA/Quorlan/app.log"
out="$work/program.out"
"$program" >"$out" 2>&1 &
app_pid=$!
pids+=($app_pid)

geometry_of() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
last_cards() { grep '^\[DEBUG\] features cards:' "$out" | tail -n1 | cut -d: -f2-; }
consent_lines() { grep -c '^\[DEBUG\] consent dialog:' "$out"; }
# Clicks the switch of the add-on and answers the download question with `yes` or `no`.
switch_and_answer() {
  local before geometry X Y
  before=$(consent_lines)
  geometry=$(last_cards | tr ' ' '\n' | grep "^$panel@" | cut -d= -f2)
  [ -n "$geometry" ] || fail "no switch for $panel in: $(last_cards)"
  IFS=, read -r sx sy sw sh <<<"$geometry"
  read -r X Y _ _ <<<"$(geometry_of "$(panel_menu_window)")"
  xdotool mousemove $((X + sx + sw / 2)) $((Y + sy + sh / 2)) click 1
  wait_for 50 sh -c "[ \$(grep -c '^\[DEBUG\] consent dialog:' '$out') -gt $before ]" ||
    fail "the switch asked nothing"
  xdotool search --onlyvisible --name '^Local AI — download required$' >/dev/null ||
    fail "no window titled \"Local AI — download required\""
  geometry=$(grep '^\[DEBUG\] consent dialog:' "$out" | tail -n1 | tr ' ' '\n' | grep "^$1=" | cut -d= -f2)
  IFS=, read -r bx by bw bh <<<"$geometry"
  xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
}

case $scenario in
  consent)
    wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
      fail "no toolbar on screen"
    wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line"
    sleep 1.5
    geometry=$(grep '^\[DEBUG\] toolbar items:' "$out" | tail -n1 | tr ' ' '\n' | grep '^addons=' | cut -d= -f2)
    IFS=, read -r ix iy iw ih <<<"$geometry"
    read -r X Y _ _ <<<"$(geometry_of "$(panel_toolbar_window)")"
    xdotool mousemove $((X + ix + iw / 2)) $((Y + iy + ih / 2)) click 1
    wait_for 50 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan Menu\$' 2>/dev/null)\" ]" ||
      fail "the Features button did not open the menu"
    wait_for 50 grep -q '^\[DEBUG\] features cards:' "$out" || fail "the menu shows no cards"
    sleep 1

    switch_and_answer no
    wait_for 30 sh -c "jq -e '.addons.local_llm == false' '$settings' >/dev/null" ||
      fail "No left the switch at $(jq -c .addons.local_llm "$settings")"
    sleep 2
    [ "$(model_requests)" = 0 ] || fail "No still downloaded the model"
    [ ! -e "$llm/models/qwen2.5-7b-instruct-q3_k_m.gguf.partial" ] || fail "a partial model after No"
    grep -q '\[LOCAL_LLM\] state checking' "$log" && fail "No started the setup"
    sleep 1

    switch_and_answer yes
    wait_for 30 sh -c "jq -e '.addons.local_llm == true' '$settings' >/dev/null" || fail "Yes did not switch it on"
    wait_for 100 sh -c "grep -qs '\[LOCAL_LLM\] state downloading_model' '$log'" || fail "no model download"
    # The panel shows the bar, a tip and Cancel download.
    wait_for 100 sh -c "grep '^\[DEBUG\] addon panel $panel:' '$out' | tail -n1 | grep -q ' bar=.* tip=.* cancel='" ||
      fail "the panel does not show the bar, a tip and Cancel download: $(grep "addon panel $panel" "$out" | tail -n2)"
    grep -q "^\[DEBUG\] addon panel $panel status: Downloading AI model (~3.5 GB, keep app open)...$" "$out" ||
      fail "the panel's status: $(grep "addon panel $panel status" "$out")"
    [ "$(model_requests)" -ge 1 ] || fail "the model hub was not asked"
    ;;
  delete)
    wait_for 300 sh -c "grep -qs '\[LOCAL_LLM\] state ready' '$log'" || fail "the setup never reached ready"
    mark=$(panel_mark)
    panel_open_features "$panel"
    panel_status_since "$mark" "$panel" "Local AI is ready"
    mark=$(panel_mark)
    panel_click "$panel" delete
    wait_for 50 sh -c "xdotool search --onlyvisible --name '^Delete local AI files\?\$' >/dev/null" ||
      fail "no question before the removal"
    question=$(xdotool search --onlyvisible --name '^Delete local AI files\?$' | head -n1)
    xdotool windowactivate --sync "$question" >/dev/null 2>&1
    xdotool key --clearmodifiers alt+y
    panel_status_since "$mark" "$panel" "Local AI files removed. Turn the addon off and on again to redownload."
    [ ! -e "$llm/engine" ] || fail "the engine folder is still there"
    [ ! -e "$llm/models" ] || fail "the models folder is still there"
    [ -f "$llm/credit_cache.json" ] || fail "the credit cache went"
    [ -f "$llm/pending_usage.jsonl" ] || fail "the usage queue went"
    ;;
esac
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
kill -TERM "$app_pid"
wait "$app_pid"
echo "PASS: $scenario"
