#!/usr/bin/env bash
# One enhancement through the built program itself (QUORLAN_BUILT_PROGRAM=1), signed in with
# the stand-in's demo account and started in the tray: text selected in mousepad, the enhance
# shortcut (Ctrl held, C twice) typed through xdotool, and the selection replaced by the
# stand-in's improvement of it. Its own display (Xvfb, openbox), its own stand-in service.
#
# In smart mode the result window opens instead, and its Paste (Ctrl+Return) puts the improved
# text into mousepad.
#
#   program_enhance_e2e.sh PROGRAM STANDIN [fast|smart]
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

program=$1
standin=$2
mode=${3:-fast}
token=demo-token-0000000000000000
text="this is a test of the sistem  and it works"

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work/appdata/Quorlan/app.log"; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 60 "$f" >&2; }; done
  exit 1
}

desktop_begin e2e
desktop_x

# ---- the stand-in service ----
desktop_standin "$standin"
# What the stand-in makes of the text; its records and the balance are reset afterwards.
expected=$(curl -s -H 'Content-Type: application/json' \
  -d "$(jq -nc --arg t "$text" --arg k "$token" '{token: $k, text: $t}')" "$url/enhance" | jq -r .enhanced_text)
curl -s -d '{}' "http://127.0.0.1:$cport/control/reset" >/dev/null
[ -n "$expected" ] && [ "$expected" != "$text" ] || fail "the stand-in does not improve the text (gave '$expected')"

# ---- the text window that has the focus ----
desktop_editor "$work/doc.txt" "$text"

# ---- the program, signed in, in fast mode, started in the tray ----
export VELLOQ_BACKEND_URL="$url" QUORLAN_BUILT_PROGRAM=1
# The update check's release look-up stays on loopback too (no release is published there).
export QUORLAN_RELEASE_API_BASE="$url"
mkdir -p "$APPDATA/Quorlan"
cat >"$APPDATA/Quorlan/settings.json" <<JSON
{"user_token": "$token", "backend_url": "$url", "mode": "$mode", "shortcut": "ctrl+c+c",
 "start_in_tray": true, "last_login_email": "demo@quorlan.local"}
JSON
"$program" >"$work/program.out" 2>&1 &
app_pid=$!
pids+=($app_pid)

# The shortcut is live once start-up has registered it (the program's log says so).
wait_for 100 grep -qs '\[STARTUP\] Hotkeys registered' "$APPDATA/Quorlan/app.log" ||
  fail "start-up did not register the shortcuts"
sleep 0.5  # the foreground tracker has seen the editor
xdotool windowactivate --sync "$editor" >/dev/null 2>&1

# ---- the enhancement ----
xdotool key --clearmodifiers ctrl+a
sleep 0.2
xdotool keydown ctrl key --delay 0 c c keyup ctrl

if [ "$mode" = smart ]; then
  # The result window: a window of the program (titled "Quorlan") that is on screen.
  result=""
  for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --name '^Quorlan$' 2>/dev/null); do
      xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
      size=$(xwininfo -id "$w" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w * h}')
      [ "${size:-0}" -gt 40000 ] && { result=$w; break; }
    done
    [ -n "$result" ] && break
    sleep 0.1
  done
  [ -n "$result" ] || fail "the result window did not open"
  grep -q "$(printf '%s' "$text" | head -c 20)" "$work/doc.txt" || fail "mousepad's file changed before Paste"
  xdotool windowactivate --sync "$result" >/dev/null 2>&1 || xdotool windowfocus --sync "$result"
  sleep 0.2
  xdotool key --clearmodifiers ctrl+Return
fi

# mousepad marks its title while the text differs from the file.
wait_for 100 sh -c "xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad's text did not change"
wait_for 30 grep -q "^\[E2E_TIMING\] mode=$mode" "$work/program.out" || fail "no end-to-end timing line"
xdotool windowactivate --sync "$editor" >/dev/null 2>&1
xdotool key --clearmodifiers ctrl+s
wait_for 30 sh -c "! xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad did not save"
got=$(cat "$work/doc.txt")
[ "$got" = "$expected" ] || fail "mousepad holds '$got', expected '$expected'"
[ "$(curl -s "http://127.0.0.1:$cport/control/requests?path=/enhance" | jq '.requests | length')" -eq 1 ] ||
  fail "not exactly one enhancement reached the service"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS"
