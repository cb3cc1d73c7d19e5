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
#   own       typing in the program's own window (the Shortcuts section's sequence field)
#             never fires
#   panel     a sequence changed in the add-on's panel and "Set" fires at once in mousepad; the
#             old one no longer does (through the panel driver, which runs the program's start-up)
#   taken     Return grabbed by another client: "Inline Trigger could not start. Check app.log
#             for details." once, and the log says why
#
#   inline_trigger_e2e.sh SCENARIO PROGRAM STANDIN PANEL_DRIVER X11_DRIVER FOCUS_WINDOW
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
panel_driver=$4
x11_driver=$5
focus_window=$6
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
  *)
    fail "unknown scenario $scenario"
    ;;
esac
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS"
