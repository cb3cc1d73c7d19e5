#!/usr/bin/env bash
# The style memory through the built program, on a display of its own in a D-Bus session,
# signed in with the stand-in's demo account, the add-on on, fast mode: four enhancements of
# mousepad's selection through the shortcut.
#
#   1. the pair is recorded once with the context "app:MOUSEPAD", no token and the whole length,
#      then embedded: the stand-in saw the query's /embed, the enhancement, the original's /embed
#   2. a text sharing words with it sends that pair first in psi_examples, and no style_brief
#   3. with 20 pairs recorded the request carries the stand-in's brief, made once, before it
#   4. the next request carries the cached brief without another generation
#
#   style_e2e.sh PROGRAM STANDIN DB_TOOL
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

program=$1
standin=$2
db_tool=$3
token=demo-token-0000000000000000
text1="please send the quarterly report to the whole team today"
text2="send the quarterly report before friday"
text3="the team meeting moves to next week"

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work/appdata/Quorlan/app.log"; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  echo "--- rows: $("$db_tool" rows 2>&1)" >&2
  exit 1
}

requests() { curl -s "http://127.0.0.1:$cport/control/requests?path=$1" | jq -c '.requests'; }
count() { requests "$1" | jq 'length'; }
rows() { "$db_tool" rows; }

desktop_begin style
desktop_x
desktop_session_bus
desktop_standin "$standin"
desktop_expected_enhancement "$text1" "$token"
expected1=$expected
desktop_editor "$work/doc.txt" "$text1"

desktop_signed_in <<JSON
{"user_token": "$token", "backend_url": "$url", "mode": "fast", "shortcut": "ctrl+c+c",
 "start_in_tray": true, "last_login_email": "demo@quorlan.local",
 "addons": {"personal_style_index": true}}
JSON
"$program" >"$work/program.out" 2>&1 &
pids+=($!)
desktop_shortcuts_ready

# enhance N [TEXT]: types TEXT over the editor's contents (when given), selects everything and
# presses the shortcut; waits for the N-th enhancement to be pasted.
enhance() {
  local n=$1
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1
  if [ $# -ge 2 ]; then
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 4 "$2"
  fi
  xdotool key --clearmodifiers ctrl+a
  sleep 0.2
  xdotool keydown ctrl key --delay 0 c c keyup ctrl
  wait_for 150 sh -c "[ \$(grep -c '^\[E2E_TIMING\] mode=fast' '$work/program.out') -ge $n ]" ||
    fail "enhancement $n did not finish"
}

# ---- 1: recorded, then embedded ----
enhance 1
wait_for 100 sh -c "'$db_tool' rows | jq -e 'length == 1 and .[0].embedded' >/dev/null" ||
  fail "the pair was not recorded and embedded"
row=$(rows | jq -c '.[0]')
[ "$(jq -r .context_key <<<"$row")" = "app:MOUSEPAD" ] || fail "context: $row"
[ "$(jq -r .user_token <<<"$row")" = "" ] || fail "a token was stored: $row"
[ "$(jq -r .char_count <<<"$row")" -eq "${#text1}" ] || fail "char_count: $row"
[ "$(jq -r .original_text <<<"$row")" = "$text1" ] || fail "original: $row"
[ "$(jq -r .enhanced_text <<<"$row")" = "$expected1" ] || fail "enhanced: $row"
embeds=$(requests /embed)
[ "$(jq length <<<"$embeds")" -eq 2 ] || fail "not two /embed: $embeds"
jq -e --arg t "$text1" 'all(.[]; .json.text == $t and .json.token != null)' <<<"$embeds" >/dev/null ||
  fail "the /embed texts: $embeds"
first_enhance=$(requests /enhance | jq '.[0].seq')
jq -e --argjson e "$first_enhance" '.[0].seq < $e and .[1].seq > $e' <<<"$embeds" >/dev/null ||
  fail "the query's /embed comes before the enhancement, the original's after it"
requests /enhance | jq -e '.[0].json | has("psi_examples") or has("style_brief") | not' >/dev/null ||
  fail "the first request carried hints from an empty history"

# ---- 2: the recorded pair comes back as the first example ----
enhance 2 "$text2"
second=$(requests /enhance | jq -c '.[1].json')
jq -e --arg o "$text1" --arg e "$expected1" '.psi_examples[0] == [$o, $e]' <<<"$second" >/dev/null ||
  fail "psi_examples of the second request: $second"
jq -e 'has("style_brief") | not' <<<"$second" >/dev/null || fail "a brief with two pairs: $second"

# ---- 3: twenty pairs: one brief, made before the request ----
wait_for 100 sh -c "'$db_tool' rows | jq -e 'length == 2' >/dev/null" || fail "the second pair"
"$db_tool" seed 18 app:MOUSEPAD || fail "seeding"
enhance 3 "$text3"
brief="Writes in a clear, friendly tone with short sentences (20 examples)."
[ "$(count /generate-style-brief)" -eq 1 ] || fail "not one brief generation"
third=$(requests /enhance | jq -c '.[2]')
[ "$(jq -r .json.style_brief <<<"$third")" = "$brief" ] || fail "the third request: $third"
[ "$(requests /generate-style-brief | jq '.[0].seq')" -lt "$(jq .seq <<<"$third")" ] ||
  fail "the brief came after the request"

# ---- 4: the cached brief ----
enhance 4 "$text2 again"
[ "$(requests /enhance | jq -r '.[3].json.style_brief')" = "$brief" ] || fail "the fourth request"
[ "$(count /generate-style-brief)" -eq 1 ] || fail "the cached brief was made again"
echo "PASS"
