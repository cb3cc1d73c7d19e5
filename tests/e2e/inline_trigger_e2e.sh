#!/usr/bin/env bash
# The typing trigger end to end on a display of its own (Xvfb with openbox) in a D-Bus session
# with the accessibility bus: the built program against the stand-in service, the add-on on,
# typing into mousepad (which tells its text through the accessibility bus).
#
#   fast      "hello world .f" then Enter: the stand-in's text replaces it in place, with no
#             line break, on the clipboard too, "Enhanced completed." shown, /enhance sent with
#             source "inline_trigger"; then "Intro. hello world .a" in fast mode replaces the
#             whole line (the line read)
#   smart     ".s" opens the result window; its Paste replaces the sentence
#   pass      "hello .m" (off by default), Shift+Enter after ".a" and an Enter after no
#             combination each reach mousepad as a line break, and no request goes out; with
#             `min_words` 3, "Hi there .a" shows the warning and gives a line break
#   focus     a window that takes the focus back whenever it loses it, clicked while the
#             enhancement is held back: "couldn't return to your editor", mousepad unchanged
#   grab      Home, then "hello .a" Enter: the line is copied, and the clipboard text from
#             before is back on the clipboard before the request reaches the service
#   panel     typing in the program's own window (a field of the add-on's panel) never fires;
#             a sequence changed in the panel and "Set" fires at once in mousepad, the old one
#             no longer does (through the panel driver, which runs the program's start-up)
#   taken     Return grabbed by another client: "Inline Trigger could not start. Check app.log
#             for details." once, and the log says why
#
#   inline_trigger_e2e.sh SCENARIO PROGRAM STANDIN PANEL_DRIVER FOCUS_WINDOW
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
panel_driver=$4
focus_window=$5
token=demo-token-0000000000000000
app_pid=
out=

fail() {
  echo "FAIL: $*" >&2
  [ -n "${IT_KEEP:-}" ] && cp -r "$work" "$IT_KEEP"
  for f in "$work"/*.out; do [ -s "$f" ] && { echo "--- $f" >&2; grep -v 'opacity\|raise()' "$f" | tail -n 40 >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 40 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}
control() { curl -s -d "$2" "http://127.0.0.1:$cport/control/$1"; }
enhance_requests() { curl -s "http://127.0.0.1:$cport/control/requests?path=/enhance" | jq '.requests | length'; }
# A toast is a window titled with its text (matched literally).
toast_shown() {
  local pattern
  pattern=$(printf '%s' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g')
  [ -n "$(xdotool search --all --onlyvisible --name "^$pattern\$" 2>/dev/null)" ]
}
clipboard() { xclip -o -selection clipboard 2>/dev/null; }

# mousepad with its accessibility on: the program reads the current line through it.
editor_on() {
  unset NO_AT_BRIDGE GTK_A11Y
  desktop_editor "$@"
  export NO_AT_BRIDGE=1 GTK_A11Y=none
}
# Saves mousepad's file and prints it.
editor_text() {
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+s
  wait_for 30 sh -c "! xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad did not save"
  cat "$work/doc.txt"
}
type_line() {
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1
  xdotool type --delay 40 "$1"
  sleep 0.15
}

settings() {  # extra settings JSON -> settings.json of a signed-in start
  desktop_signed_in <<<"$(jq -n --arg t "$token" --arg u "$url" --argjson extra "$1" \
    '{user_token: $t, backend_url: $u, mode: "fast", shortcut: "ctrl+c+c", start_in_tray: true,
      last_login_email: "demo@quorlan.local", addons: {inline_trigger: true}} * $extra')"
}
start_program() {
  out="$work/program.out"
  "$program" >"$out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  desktop_shortcuts_ready
  wait_for 50 grep -qs 'inline_trigger\|Hotkeys registered' "$APPDATA/Quorlan/app.log" || true
  sleep 0.5
}

desktop_begin "e2e-inline-trigger-$scenario"
desktop_x
desktop_session_bus
desktop_accessibility_bus
desktop_standin "$standin"

case "$scenario" in
  fast)
    desktop_expected_enhancement "hello world" "$token"
    first=$expected
    desktop_expected_enhancement "Intro. hello world" "$token"
    whole=$expected
    editor_on "$work/doc.txt"
    settings '{}'
    start_program
    echo "copied before" | xclip -selection clipboard
    type_line "hello world .f"
    xdotool key Return
    wait_for 100 toast_shown "Enhanced completed." || fail "no 'Enhanced completed.'"
    [ "$(clipboard)" = "$first" ] || fail "the clipboard holds '$(clipboard)'"
    body=$(curl -s "http://127.0.0.1:$cport/control/requests?path=/enhance" | jq -c '.requests[0].body | fromjson')
    [ "$(jq -r .source <<<"$body")" = inline_trigger ] || fail "the /enhance body is $body"
    [ "$(jq -r .text <<<"$body")" = "hello world" ] || fail "the /enhance text is $(jq .text <<<"$body")"

    # The whole line, read from the editor: the buffer alone holds only the last sentence.
    xdotool key Return
    type_line "Intro. hello world .a"
    xdotool key Return
    wait_for 100 sh -c "[ \"\$(curl -s 'http://127.0.0.1:$cport/control/requests?path=/enhance' | jq '.requests | length')\" -ge 2 ]" ||
      fail "no second request"
    sent=$(curl -s "http://127.0.0.1:$cport/control/requests?path=/enhance" | jq -r '.requests[1].body | fromjson | .text')
    [ "$sent" = "Intro. hello world" ] || fail "the second request sent '$sent'"
    wait_for 50 sh -c "[ \"\$(xclip -o -selection clipboard)\" = '$whole' ]" || fail "the second result is not on the clipboard"
    sleep 0.5
    got=$(editor_text)
    [ "$got" = "$first
$whole" ] || fail "mousepad holds '$got', expected '$first' and '$whole'"
    grep -q 'firing enhance sentence_len=18 total_delete=21' "$APPDATA/Quorlan/app.log" ||
      fail "the line read did not give the line: $(grep '\[IT\]' "$APPDATA/Quorlan/app.log" | tail -n 3)"
    ! grep -q 'hello world' "$APPDATA/Quorlan/app.log" || fail "typed text reached the log"
    ;;
  smart)
    desktop_expected_enhancement "hello world" "$token"
    editor_on "$work/doc.txt"
    settings '{}'
    start_program
    type_line "hello world .s"
    xdotool key Return
    # The result window: a window of the program (titled "Quorlan") that is on screen.
    result=""
    for _ in $(seq 100); do
      for w in $(xdotool search --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null); do
        size=$(xwininfo -id "$w" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w * h}')
        [ "${size:-0}" -gt 40000 ] && { result=$w; break; }
      done
      [ -n "$result" ] && break
      sleep 0.1
    done
    [ -n "$result" ] || fail "the result window did not open"
    xdotool windowactivate --sync "$result" >/dev/null 2>&1 || xdotool windowfocus --sync "$result"
    sleep 0.3
    xdotool key --clearmodifiers ctrl+Return
    wait_for 100 toast_shown "Enhanced completed." || fail "no 'Enhanced completed.' after Paste"
    got=$(editor_text)
    [ "$got" = "$expected" ] || fail "mousepad holds '$got', expected '$expected'"
    ;;
  pass)
    editor_on "$work/doc.txt"
    settings '{"addons_config": {"inline_trigger": {"min_words": 3}}}'
    start_program
    type_line "hello .m"
    xdotool key Return
    type_line "one .a"
    xdotool key shift+Return
    type_line "plain"
    xdotool key Return
    type_line "Hi there .a"
    xdotool key Return
    wait_for 50 toast_shown "Inline Trigger: type at least 3 words before the shortcut." ||
      fail "no warning for too few words"
    sleep 0.5
    got=$(editor_text)
    [ "$got" = "hello .m
one .a
plain
Hi there .a" ] || fail "mousepad holds '$got'"
    [ "$(enhance_requests)" -eq 0 ] || fail "a request went out"
    ;;
  grab)
    desktop_expected_enhancement "hello" "$token"
    editor_on "$work/doc.txt"
    settings '{}'
    start_program
    echo "what I had copied" | xclip -selection clipboard
    control script "{\"path\": \"/enhance\", \"delay_ms\": 3000, \"json\": {\"enhanced_text\": \"$expected\"}}" >/dev/null
    xdotool windowactivate --sync "$editor" >/dev/null 2>&1
    xdotool key Home
    type_line "hello .a"
    xdotool key Return
    wait_for 60 sh -c "[ \"\$(curl -s 'http://127.0.0.1:$cport/control/requests?path=/enhance' | jq '.requests | length')\" -ge 1 ]" ||
      fail "no request"
    [ "$(clipboard)" = "what I had copied" ] || fail "the clipboard holds '$(clipboard)' during the request"
    sent=$(curl -s "http://127.0.0.1:$cport/control/requests?path=/enhance" | jq -r '.requests[0].body | fromjson | .text')
    [ "$sent" = hello ] || fail "the grab sent '$sent'"
    wait_for 100 toast_shown "Enhanced completed." || fail "no 'Enhanced completed.'"
    got=$(editor_text)
    [ "$got" = "$expected" ] || fail "mousepad holds '$got', expected '$expected'"
    ;;
  focus)
    editor_on "$work/doc.txt"
    settings '{}'
    start_program
    control script '{"path": "/enhance", "delay_ms": 2500, "json": {"enhanced_text": "Hello world."}}' >/dev/null
    type_line "hello world .f"
    xdotool key Return
    # The delivery has taken mousepad as its target once the request is out.
    wait_for 50 sh -c "[ \"\$(curl -s 'http://127.0.0.1:$cport/control/requests?path=/enhance' | jq '.requests | length')\" -ge 1 ]" ||
      fail "no request"
    "$focus_window" >"$work/thief.out" 2>&1 &
    thief_pid=$!
    pids+=($thief_pid)
    wait_for 50 grep -q '^SHOWN' "$work/thief.out" || fail "the focus thief did not show"
    thief=$(awk '/^SHOWN/ {print $2}' "$work/thief.out")
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$thief")"
    xdotool mousemove --sync $((X + 50)) $((Y + 50)) click 1
    wait_for 150 toast_shown "Inline Trigger: couldn't return to your editor. Result copied to clipboard; press Ctrl+V in the text field." ||
      fail "no 'couldn't return' warning; shown: $(for w in $(xdotool search --all --onlyvisible --name . 2>/dev/null); do xdotool getwindowname $w; done | sort -u | tr '\n' '|')"
    [ "$(clipboard)" = "Hello world." ] || fail "the result is not on the clipboard"
    kill "$thief_pid"
    wait "$thief_pid" 2>/dev/null
    got=$(editor_text)
    [ "$got" = "hello world" ] || fail "mousepad holds '$got'"
    ;;
  panel)
    desktop_expected_enhancement "hello world" "$token"
    editor_on "$work/doc.txt"
    settings '{}'
    out="$work/driver.out"
    mkfifo "$work/commands"
    "$panel_driver" <"$work/commands" >"$out" 2>&1 &
    app_pid=$!
    pids+=($app_pid)
    exec 3>"$work/commands"
    wait_for 300 grep -q '^READY' "$out" || fail "the driver did not start"
    desktop_shortcuts_ready
    sleep 1.5
    echo "panel inline_trigger" >&3
    wait_for 100 grep -q "^PANEL inline_trigger\$" "$out" || fail "the panel did not open"
    click() {
      local seen line x y w h
      seen=$(wc -l <"$out")
      echo "where $1" >&3
      wait_for 50 sh -c "tail -n +$((seen + 1)) '$out' | grep -q '^AT $1 '" || fail "the driver did not place $1"
      line=$(tail -n +$((seen + 1)) "$out" | grep "^AT $1 " | head -n1)
      read -r _ _ x y w h <<<"$line"
      [ "$x" != none ] || fail "no $1 on screen"
      xdotool mousemove --sync $((x + w / 2)) $((y + h / 2)) click 1
      sleep 0.3
    }
    # Typed in the program's own window: nothing fires.
    click it_min_words
    xdotool key ctrl+a
    xdotool type --delay 40 "hello .a"
    xdotool key Return
    sleep 1
    [ "$(enhance_requests)" -eq 0 ] || fail "typing in the program's own window fired"
    click it_row0_sequence
    xdotool key ctrl+a
    xdotool type --delay 40 ".x"
    click it_set
    wait_for 50 toast_shown "Combos saved." || fail "no 'Combos saved.'"
    jq -e '.addons_config.inline_trigger.combos[0].sequence == ".x"' "$APPDATA/Quorlan/settings.json" >/dev/null ||
      fail "the sequence was not stored: $(jq -c .addons_config "$APPDATA/Quorlan/settings.json")"
    xdotool windowactivate --sync "$editor" >/dev/null 2>&1
    sleep 0.3
    type_line "hello world .a"
    xdotool key Return
    sleep 1
    [ "$(enhance_requests)" -eq 0 ] || fail "the old sequence still fired"
    type_line "hello world .x"
    xdotool key Return
    wait_for 100 toast_shown "Enhanced completed." || fail "the new sequence did not fire"
    got=$(editor_text)
    [ "$got" = "hello world .a
$expected" ] || fail "mousepad holds '$got'"
    echo quit >&3
    exec 3>&-
    ;;
  taken)
    "$focus_window" --grab-return >"$work/grabber.out" 2>&1 &
    pids+=($!)
    wait_for 50 grep -q '^GRABBED' "$work/grabber.out" || fail "the grabber did not start"
    editor_on "$work/doc.txt"
    settings '{}'
    start_program
    wait_for 50 toast_shown "Inline Trigger could not start. Check app.log for details." ||
      fail "no notice of the failed start"
    grep -q 'ERROR inline_trigger: Inline Trigger hook registration failed: the Enter key is held by another client' \
      "$APPDATA/Quorlan/app.log" || fail "the log does not say why"
    [ "$(grep -c 'hook registration failed' "$APPDATA/Quorlan/app.log")" -eq 1 ] || fail "more than one failure"
    [ "$(xdotool search --all --onlyvisible --name '^Inline Trigger could not start' 2>/dev/null | wc -l)" -eq 1 ] ||
      fail "the notice is shown more than once"
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS"
