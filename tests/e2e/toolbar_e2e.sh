#!/usr/bin/env bash
# End-to-end checks of the floating toolbar on a display of its own (Xvfb with openbox and
# mousepad as the window the user types in), against the stand-in service, with a saved
# session.
#
#   toolbar_e2e.sh reveal   PROGRAM STANDIN  the loading splash appears, then gives way to the
#                                            toolbar at the account's position, neither taking
#                                            the focus from mousepad
#   toolbar_e2e.sh position PROGRAM STANDIN  a drag is kept for the account across a restart;
#                                            another account keeps its own position
#   toolbar_e2e.sh run      PROGRAM STANDIN  the run button enhances mousepad's selection; after
#                                            the smart button the next run asks in smart mode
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
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}

# ---- the desktop, the stand-in service and the text window that has the focus ----
desktop_begin toolbar-e2e
desktop_x
desktop_standin "$standin"
desktop_editor "$work/doc.txt" "this sentense has a eror"
focus_kept() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$editor" ] || fail "focus left mousepad ($1)"; }

# ---- the program, signed in ----
export VELLOQ_BACKEND_URL="$url" QUORLAN_BUILT_PROGRAM=1 VELLOQ_DEBUG=1
mkdir -p "$APPDATA/Quorlan"
settings="$APPDATA/Quorlan/settings.json"
write_settings() {  # account e-mail, then the per-account positions as JSON
  cat >"$settings" <<JSON
{"user_token": "$token", "last_login_email": "$1", "pos_by_account": $2}
JSON
}

# The instance guard's port follows the settings file's path; when another test's process holds
# that port by chance, the settings move to a folder of another name and the start is repeated.
start_program() {
  local attempt
  for attempt in 1 2 3; do
    "$program" >"$work/$1.out" 2>&1 &
    app_pid=$!
    pids+=($app_pid)
    wait_for 50 grep -q '^\[INSTANCE\]' "$work/$1.out"
    grep -q '^\[INSTANCE\] Could not acquire' "$work/$1.out" || return 0
    wait "$app_pid" 2>/dev/null
    local moved="$work/appdata$attempt"
    mkdir -p "$moved" && cp -r "$APPDATA/Quorlan" "$moved/"
    export APPDATA="$moved"
    settings="$APPDATA/Quorlan/settings.json"
  done
  fail "the instance guard refused every start"
}
stop_program() {
  kill -TERM "$app_pid"
  wait "$app_pid"
}

# The toolbar: the program's window named Quorlan once it is wider than the 1 x 1 parked root.
toolbar_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1; }
await_toolbar() {
  wait_for 80 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
    fail "no toolbar on screen ($1)"
  toolbar=$(toolbar_window)
  [ -n "$toolbar" ] || fail "the toolbar has no size ($1)"
  eval "$(xdotool getwindowgeometry --shell "$toolbar")"
}
# The window position of an item of the latest layout, from the program's diagnostics.
item_centre() {  # output file, item key
  local geometry
  geometry=$(grep '^\[DEBUG\] toolbar items:' "$work/$1.out" | tail -n1 | tr ' ' '\n' | grep "^$2=" | cut -d= -f2)
  [ -n "$geometry" ] || fail "no position for $2"
  IFS=, read -r ix iy iw ih <<<"$geometry"
  echo $((X + ix + iw / 2)) $((Y + iy + ih / 2))
}

case "$scenario" in
  reveal)
    write_settings "demo@quorlan.local" '{"demo@quorlan.local": {"x": 400, "y": 300}}'
    # Watches for the splash from before the start: "seen" while it is on screen, "focus" if
    # the focus left mousepad meanwhile, "gone" once it has left the screen again.
    (
      seen=0
      for _ in $(seq 400); do
        if xdotool search --onlyvisible --name '^Quorlan Loading$' >/dev/null 2>&1; then
          seen=1
          echo seen >>"$work/splash.log"
          [ "$(xdotool getactivewindow 2>/dev/null)" = "$editor" ] || echo focus >>"$work/splash.log"
        elif [ "$seen" = 1 ]; then
          echo gone >>"$work/splash.log"
          break
        fi
        sleep 0.02
      done
    ) &
    pids+=($!)
    start_program first
    await_toolbar "start"
    wait_for 50 grep -q '^gone' "$work/splash.log" || fail "the splash did not appear and go"
    ! grep -q '^focus' "$work/splash.log" || fail "the splash took the focus from mousepad"
    [ "$X" = 400 ] && [ "$Y" = 300 ] || fail "toolbar at $X,$Y, not at the account's 400,300"
    # The reveal and its failsafes run for about 3.2 s: none of them may take the focus.
    for _ in $(seq 35); do focus_kept "reveal"; sleep 0.1; done
    grep -q '^\[DEBUG\] reveal_now: toolbar visible' "$work/first.out" || fail "no reveal line"
    ;;
  position)
    write_settings "demo@quorlan.local" '{"demo@quorlan.local": {"x": 400, "y": 300}, "other@quorlan.local": {"x": 120, "y": 140}}'
    start_program first
    await_toolbar "first start"
    sleep 0.5
    read -r dx dy <<<"$(item_centre first drag)"
    xdotool mousemove "$dx" "$dy" mousedown 1 mousemove $((dx + 60)) $((dy + 40)) \
      mousemove $((dx + 150)) $((dy + 100)) mouseup 1
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$toolbar")"
    [ "$X" = 550 ] && [ "$Y" = 400 ] || fail "dragged to $X,$Y, not 550,400"
    focus_kept "drag"
    stop_program
    stored=$(jq -c '.pos_by_account["demo@quorlan.local"]' "$settings")
    [ "$stored" = '{"x":550,"y":400}' ] || fail "stored position $stored"
    start_program second
    await_toolbar "restart"
    [ "$X" = 550 ] && [ "$Y" = 400 ] || fail "after the restart at $X,$Y, not 550,400"
    stop_program
    # Another account signed in: its own position, the first account's stays stored.
    accounts=$(curl -s "http://127.0.0.1:$cport/control/state" |
      jq -c '.accounts + [.accounts[0] + {email: "other@quorlan.local", token: "other-token-000000000000000", user_id: "other-user-0002"}]')
    curl -s -d "{\"accounts\": $accounts}" "http://127.0.0.1:$cport/control/state" >/dev/null
    jq '.last_login_email = "other@quorlan.local" | .user_token = "other-token-000000000000000"' "$settings" >"$settings.new" &&
      mv "$settings.new" "$settings"
    start_program third
    await_toolbar "other account"
    [ "$X" = 120 ] && [ "$Y" = 140 ] || fail "other account at $X,$Y, not 120,140"
    stop_program
    [ "$(jq -c '.pos_by_account["demo@quorlan.local"]' "$settings")" = '{"x":550,"y":400}' ] ||
      fail "the first account's position changed"
    ;;
  run)
    write_settings "demo@quorlan.local" '{"demo@quorlan.local": {"x": 400, "y": 300}}'
    # Watches for the splash from before the start: "seen" while it is on screen, "focus" if
    # the focus left mousepad meanwhile, "gone" once it has left the screen again.
    (
      seen=0
      for _ in $(seq 400); do
        if xdotool search --onlyvisible --name '^Quorlan Loading$' >/dev/null 2>&1; then
          seen=1
          echo seen >>"$work/splash.log"
          [ "$(xdotool getactivewindow 2>/dev/null)" = "$editor" ] || echo focus >>"$work/splash.log"
        elif [ "$seen" = 1 ]; then
          echo gone >>"$work/splash.log"
          break
        fi
        sleep 0.02
      done
    ) &
    pids+=($!)
    start_program first
    await_toolbar "start"
    wait_for 50 grep -q '^gone' "$work/splash.log" || fail "the splash did not appear and go"
    ! grep -q '^focus' "$work/splash.log" || fail "the splash took the focus from mousepad"
    sleep 3.5  # past the reveal's failsafes
    expected=$(curl -s -H 'Content-Type: application/json' \
      -d "$(jq -nc --arg k "$token" '{token: $k, text: "this sentense has a eror"}')" \
      "$url/enhance" | jq -r .enhanced_text)
    [ -n "$expected" ] && [ "$expected" != "this sentense has a eror" ] || fail "the stand-in gave '$expected'"
    xdotool windowactivate --sync "$editor" >/dev/null 2>&1
    xdotool key --clearmodifiers ctrl+a
    sleep 0.3
    read -r px py <<<"$(item_centre first play)"
    xdotool mousemove "$px" "$py" click 1
    got=
    for _ in $(seq 100); do
      xdotool getwindowname "$editor" 2>/dev/null | grep -q '^\*' && break
      sleep 0.1
    done
    focus_kept "run"
    xdotool key --clearmodifiers ctrl+s
    sleep 0.5
    got=$(cat "$work/doc.txt")
    [ "$got" = "$expected" ] || fail "mousepad holds '$got', expected '$expected'"
    grep -q '"source":"run_button"' <<<"$(curl -s "http://127.0.0.1:$cport/control/requests?path=/enhance")" ||
      fail "the enhance request does not carry the run button's source"
    # Smart mode from the toolbar: saved, and the next run asks the service in smart mode (the
    # result is shown, not pasted, so mousepad keeps its text).
    read -r sx sy <<<"$(item_centre first smart_full)"
    xdotool mousemove "$sx" "$sy" click 1
    wait_for 30 sh -c "[ \"\$(jq -r .mode '$settings')\" = smart ]" || fail "smart mode was not saved"
    focus_kept "mode switch"
    before=$(curl -s "http://127.0.0.1:$cport/control/requests?path=/enhance" | jq '.requests | length')
    xdotool key --clearmodifiers ctrl+a
    sleep 0.3
    xdotool mousemove "$px" "$py" click 1
    wait_for 60 sh -c "curl -s 'http://127.0.0.1:$cport/control/requests?path=/enhance' | jq -e '.requests | length > $before' >/dev/null" ||
      fail "no enhance request in smart mode"
    mode=$(curl -s "http://127.0.0.1:$cport/control/requests?path=/enhance" | jq -r '.requests[-1].json.mode // empty')
    [ "$mode" = smart ] || fail "the second request asked in mode '$mode'"
    # ... and its answer opens the result window: a window of ours, on screen, far larger than
    # the toolbar strip.
    result_open() {
      local w size
      for w in $(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null); do
        size=$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w * h}')
        [ "${size:-0}" -gt 100000 ] && return 0
      done
      return 1
    }
    wait_for 60 result_open || fail "the result window did not open in smart mode"
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "PASS: $scenario"
