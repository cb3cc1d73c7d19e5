#!/usr/bin/env bash
# End-to-end checks of the built program (QUORLAN_BUILT_PROGRAM=1) against bad settings files,
# a rejected saved session, a desktop without a tray, a slow reply while the user types on, and
# an error reply with a huge body. Each run has its own display (Xvfb, openbox) and its own
# stand-in service.
#
#   reliability_e2e.sh rejected MS PROGRAM STANDIN   a signed-in start whose /validate-token
#                                                    answers 401 after MS ms: the sign-in window
#                                                    shows, no toolbar does, and the program still
#                                                    runs 10 s after its start
#   reliability_e2e.sh settings - PROGRAM STANDIN    settings files nested 200,000 and 20,000
#                                                    deep, 20 MB large, a FIFO, a link to
#                                                    /dev/zero, a leftover temporary file
#                                                    (tests/support/bad_settings.sh): each start
#                                                    reaches its main loop with the defaults and
#                                                    the sign-in window (bench/settings_start.sh
#                                                    measures how soon); a regular bad file is
#                                                    set aside as settings.json.corrupt
#   reliability_e2e.sh no-tray - PROGRAM STANDIN     start_in_tray on and no tray host: the
#                                                    toolbar shows
#   reliability_e2e.sh late-paste - PROGRAM STANDIN  fast mode, the reply 3 s late while a word
#                                                    is typed into mousepad: the word stays, the
#                                                    improved text is on the clipboard and the
#                                                    toast says so
#   reliability_e2e.sh error-body - PROGRAM STANDIN  an /enhance error with a 10 MB HTML body:
#                                                    the toast and the log record are bounded and
#                                                    the next enhancement is pasted
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"
# shellcheck source=../support/bad_settings.sh
source "$(dirname "$0")/../support/bad_settings.sh"

scenario=$1
arg=$2
program=$3
standin=$4
token=demo-token-0000000000000000
app_pid=

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -i 'quorlan\|login' | head -n 20 >&2
  for f in "$work"/*.out "$APPDATA/Quorlan/app.log"; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" | cut -c1-400 >&2; }
  done
  exit 1
}

desktop_begin reliability-e2e
desktop_x
desktop_standin "$standin"

export VELLOQ_BACKEND_URL="$url" QUORLAN_BUILT_PROGRAM=1 QUORLAN_RELEASE_API_BASE="$url"
config="$APPDATA/Quorlan"
settings="$config/settings.json"
mkdir -p "$config"

start_program() {
  "$program" >"$work/$1.out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
}
stop_program() {
  kill -TERM "$app_pid" 2>/dev/null
  wait "$app_pid"
}
alive() { kill -0 "$app_pid" 2>/dev/null; }
script() { curl -s -d "$1" "http://127.0.0.1:$cport/control/script" >/dev/null || fail "could not script the stand-in"; }
requests() { curl -s "http://127.0.0.1:$cport/control/requests?path=$1"; }

# Windows of the program: the sign-in window, and the toolbar (the root window, mapped somewhere
# on the screen rather than at its parked place far off it, whatever its size).
login_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Login$' 2>/dev/null | head -n1; }
has_login_window() { [ -n "$(login_window)" ]; }
toolbar_window() {
  xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    x=$(xwininfo -id "$w" 2>/dev/null | awk '/Absolute upper-left X:/ {print $4}')
    [ "${x:--10000}" -gt -5000 ] && echo "$w"
  done | head -n1
}
has_toolbar() { [ -n "$(toolbar_window)" ]; }
toast_named() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# The main loop's first turn, with the milliseconds since the program's start (profiling on).
main_loop_ms() {
  grep -o '\[TIMING\] startup.main_loop [0-9.]*ms' "$config/app.log" 2>/dev/null | grep -o '[0-9.]*ms' | tr -d ms
}

case "$scenario" in
  rejected)
    # A saved session the service rejects once the toolbar is built, or before.
    script "$(jq -nc --argjson d "$arg" '{path: "/validate-token", status: 401, json: {error: "Session expired, please sign in again."}, delay_ms: $d, times: 3}')"
    cat >"$settings" <<JSON
{"user_token": "$token", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 400, "y": 300}}}
JSON
    started=$(date +%s)
    start_program program
    wait_for 150 has_login_window || fail "no sign-in window after the rejected session"
    [ "$(requests /validate-token | jq '.requests | length')" -ge 1 ] || fail "the token was never checked"
    # Past the 6.5 s fail-safe and the reveal failsafes: the program runs, the toolbar stays hidden.
    while (($(date +%s) - started < 10)); do
      alive || fail "the program ended"
      has_toolbar && fail "a toolbar window shows beside the sign-in window"
      sleep 0.2
    done
    alive || fail "the program ended"
    has_login_window || fail "the sign-in window went away"
    grep -q '"user_token": ""' "$settings" || fail "the rejected token was kept"
    stop_program || fail "SIGTERM ended the program with $?"
    ;;

  settings)
    export VELLOQ_PROFILE=1
    for name in "${bad_settings_cases[@]}"; do
      rm -rf "$config" && mkdir -p "$config"
      bad_settings_make "$name" "$config" || fail "$name: could not make the file"
      before=""
      [ -f "$settings" ] && [ ! -L "$settings" ] && before=$(sha256sum <"$settings")
      start_program "$name"
      # A start held up (a FIFO's open, a parse that never ends) never gets here.
      wait_for 100 sh -c "grep -qs 'startup.main_loop' '$config/app.log'" || { stop_program; fail "$name: no main loop within 10 s"; }
      echo "$name: main loop after $(main_loop_ms) ms"
      if [ "$name" = leftover-temp ]; then
        grep -q '"theme": "light"' "$settings" || fail "$name: the good settings were not kept"
        [ -e "$config/.settings.Ab12Cd.tmp" ] && fail "$name: the leftover temporary file stayed"
      else
        wait_for 100 has_login_window || fail "$name: no sign-in window"
        grep -q 'Error reading settings file' "$work/$name.out" || fail "$name: no read-error line"
        [ -f "$settings" ] && [ ! -L "$settings" ] || fail "$name: the settings were not written as a file"
        size=$(stat -c %s "$settings")
        [ "$size" -lt 20000 ] || fail "$name: the settings file is $size bytes"
        grep -q '"theme": "dark"' "$settings" || fail "$name: the defaults were not stored"
      fi
      if bad_settings_kept "$name"; then
        [ -f "$settings.corrupt" ] || fail "$name: not set aside"
        [ "$(sha256sum <"$settings.corrupt")" = "$before" ] || fail "$name: the copy set aside differs"
      else
        [ -e "$settings.corrupt" ] && fail "$name: set aside though not a regular bad file"
      fi
      alive || fail "$name: the program ended"
      stop_program || fail "$name: SIGTERM ended the program with $?"
    done
    ;;

  no-tray)
    # No tray host was started on this display.
    cat >"$settings" <<JSON
{"user_token": "$token", "start_in_tray": true, "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 400, "y": 300}}}
JSON
    start_program program
    wait_for 80 has_toolbar || fail "no toolbar without a tray"
    grep -q 'No system tray' "$config/app.log" || fail "no log line says why the toolbar shows"
    sleep 1.5  # the hidden start's retries would have hidden it by now
    has_toolbar || fail "the toolbar went away"
    stop_program || fail "SIGTERM ended the program with $?"
    ;;

  late-paste | error-body)
    text="this is a test of the sistem  and it works"
    expected=$(curl -s -H 'Content-Type: application/json' \
      -d "$(jq -nc --arg t "$text" --arg k "$token" '{token: $k, text: $t}')" "$url/enhance" | jq -r .enhanced_text)
    curl -s -d '{}' "http://127.0.0.1:$cport/control/reset" >/dev/null
    desktop_editor "$work/doc.txt" "$text"
    cat >"$settings" <<JSON
{"user_token": "$token", "backend_url": "$url", "mode": "fast", "shortcut": "ctrl+c+c",
 "last_login_email": "demo@quorlan.local", "pos_by_account": {"demo@quorlan.local": {"x": 400, "y": 600}}}
JSON
    start_program program
    wait_for 100 grep -qs '\[STARTUP\] Hotkeys registered' "$config/app.log" || fail "start-up did not register the shortcuts"
    wait_for 80 has_toolbar || fail "no toolbar"
    sleep 0.5
    xdotool windowactivate --sync "$editor" >/dev/null 2>&1
    enhance() {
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
    if [ "$scenario" = late-paste ]; then
      late="This is a test of the system, and it works."
      script "$(jq -nc --arg t "$late" '{path: "/enhance", delay_ms: 3000, json: {enhanced_text: $t, credits: 499}}')"
      enhance
      wait_for 50 sh -c "[ \"\$(curl -s 'http://127.0.0.1:$cport/control/requests?path=/enhance' | jq '.requests | length')\" -ge 1 ]" ||
        fail "the enhancement never reached the service"
      # The user goes on writing while the reply is on its way: a click at the end, a word.
      xdotool key --clearmodifiers ctrl+End
      xdotool type --delay 20 " meanwhile"
      wait_for 80 toast_named "Enhanced text copied to clipboard." || fail "no toast saying the text is on the clipboard"
      sleep 0.5  # a paste, had one been sent, would have landed by now
      got=$(saved_text)
      [ "$got" = "$text meanwhile" ] || fail "mousepad holds '$got'"
      clip=$(xclip -o -selection clipboard 2>/dev/null)
      [ "$clip" = "$late" ] || fail "the clipboard holds '$clip'"
    else
      html=$(python3 -c "import sys; sys.stdout.write('<html><body><h1>Bad gateway</h1>' + '<p>' + 'x' * 10485760 + '</p></body></html>')")
      printf '%s' "$html" >"$work/body.html"
      jq -nc --rawfile b "$work/body.html" '{path: "/enhance", status: 500, body: $b, content_type: "text/html"}' >"$work/script.json"
      # As JSON: the control port takes form-encoded bodies of a few kilobytes only.
      curl -s -H 'Content-Type: application/json' --data-binary "@$work/script.json" \
        "http://127.0.0.1:$cport/control/script" | grep -q '"queued"' || fail "could not script the stand-in"
      enhance
      toast=""
      for _ in $(seq 100); do
        toast=$(xdotool search --onlyvisible --name '^Server Error \(500\)' getwindowname 2>/dev/null | head -n1)
        [ -n "$toast" ] && break
        sleep 0.1
      done
      [ -n "$toast" ] || fail "no error toast"
      [ "${#toast}" -le 400 ] || fail "the toast holds ${#toast} characters"
      [[ "$toast" == "Server Error (500): <html><body><h1>Bad gateway</h1>"* ]] || fail "the toast reads '$(cut -c1-80 <<<"$toast")'"
      line=$(grep 'HTTP error calling' "$config/app.log" | tail -n1)
      [ -n "$line" ] || fail "no log record of the error"
      [ "${#line}" -le 600 ] || fail "the log record holds ${#line} characters"
      [ "$(stat -c %s "$config/app.log")" -lt 1000000 ] || fail "the log grew to $(stat -c %s "$config/app.log") bytes"
      sleep 1
      xdotool windowactivate --sync "$editor" >/dev/null 2>&1
      enhance
      wait_for 100 sh -c "xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "the next enhancement did not paste"
      got=$(saved_text)
      [ "$got" = "$expected" ] || fail "mousepad holds '$got', expected '$expected'"
    fi
    alive || fail "the program ended"
    stop_program || fail "SIGTERM ended the program with $?"
    ;;

  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "PASS: $scenario $arg"
