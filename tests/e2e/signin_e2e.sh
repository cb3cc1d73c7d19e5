#!/usr/bin/env bash
# End-to-end sign-in checks of the built program on a display of its own (Xvfb with openbox),
# typed into the real sign-in window with xdotool, against the stand-in service.
#
#   signin_e2e.sh signin PROGRAM STANDIN   a wrong password shows the service's refusal; the right
#                                          one signs in, the window closes and the session is
#                                          stored; a restart is still signed in; neither the
#                                          password nor the token reaches a log file or stdout
#   signin_e2e.sh close  PROGRAM STANDIN   closing the sign-in window ends the program with code 0
#   signin_e2e.sh code   PROGRAM STANDIN   an account that asks for an e-mailed code: the code
#                                          window opens, the code read from the stand-in and
#                                          typed there signs in and the device is remembered
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
email=e2e.writer@quorlan.local
password='Zq7-Distinct!Pass-9481'
token=tok-E2E-5f0c9a7d31b24e68

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -i 'quorlan' >&2
  [ -n "${cport:-}" ] && curl -s "http://127.0.0.1:$cport/control/requests?path=/login" | head -c 2000 >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

# The runtime folder is the run's own (see desktop.sh): the single-instance lock of another
# test's program is never this one's.
desktop_begin signin-e2e
desktop_x
desktop_standin "$standin"
mfa=false
[ "$scenario" = code ] && mfa=true
curl -s -d "{\"accounts\": [{\"email\": \"$email\", \"password\": \"$password\", \"token\": \"$token\", \"credits\": 77, \"mfa_required\": $mfa}]}" \
  "http://127.0.0.1:$cport/control/state" >/dev/null || fail "could not add the account"

export VELLOQ_BACKEND_URL="$url" QUORLAN_BUILT_PROGRAM=1
mkdir -p "$APPDATA/Quorlan"
settings="$APPDATA/Quorlan/settings.json"
echo '{"last_login_password": "an-old-stored-one"}' >"$settings"

start_program() {
  started_at=$(date +%s%N)
  "$program" >"$work/$1.out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
}
login_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Login$' 2>/dev/null | head -n1; }
has_login_window() { [ -n "$(login_window)" ]; }
toast_named() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
requests() { curl -s "http://127.0.0.1:$cport/control/requests?path=$1"; }
end_program() {
  kill -TERM "$app_pid"
  wait "$app_pid"
  local rc=$?
  [ "$rc" -eq 0 ] || fail "$1: the program ended with $rc"
}

start_program first
wait_for 100 has_login_window || fail "the sign-in window did not open"
win=$(login_window)
grep -q last_login_password "$settings" && fail "the obsolete stored password stayed in the settings"
xdotool windowactivate --sync "$win" 2>/dev/null
sleep 0.3

case "$scenario" in
  signin)
    # The e-mail field has the focus (no address remembered); Tab leads to the password field.
    xdotool type --delay 5 "$email"
    xdotool key Tab
    xdotool type --delay 5 "wrong-$password"
    xdotool key Return
    wait_for 100 toast_named "Invalid email or password" || fail "no refusal toast"
    has_login_window || fail "the sign-in window closed after a refusal"
    grep -q '"user_token": *"tok' "$settings" && fail "a token was stored after a refusal"

    # Until the toolbar's reveal is built, nothing shows after a sign-in, and the start-up
    # fail-safe (6.5 s) would open the sign-in window again; sign in after it has looked.
    while [ $(( ($(date +%s%N) - started_at) / 1000000 )) -lt 7000 ]; do sleep 0.1; done
    xdotool windowactivate --sync "$win" 2>/dev/null
    xdotool key ctrl+a BackSpace
    xdotool type --delay 5 "$password"
    xdotool key Return
    gone() { ! has_login_window; }
    wait_for 100 gone || fail "the sign-in window stayed after the right password"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended with the sign-in"
    wait_for 150 grep -q "\"user_token\": *\"$token\"" "$settings" || fail "the session was not stored"
    grep -q "\"last_login_email\": *\"$email\"" "$settings" || fail "the e-mail was not stored"
    [ "$(requests /login | grep -o '"path":"/login"' | wc -l)" -eq 2 ] || fail "expected two /login requests"
    end_program "after the sign-in"

    # A restart is still signed in: no sign-in window, the saved token is checked.
    start_program second
    wait_for 100 grep -q '^Auto-login: token found' "$work/second.out" || fail "the restart did not find the session"
    wait_for 150 sh -c "curl -s 'http://127.0.0.1:$cport/control/requests?path=/validate-token' | grep -q '$token'" ||
      fail "the restart did not check its token"
    sleep 1
    has_login_window && fail "the restart shows the sign-in window"
    end_program "after the restart"

    # Neither secret reaches a log file or standard output (the settings file holds the token).
    if grep -rlF -e "$password" -e "$token" "$APPDATA" "$LOCALAPPDATA" "$work"/first.out "$work"/second.out \
      --exclude='settings.json*' 2>/dev/null; then
      fail "a secret was written out"
    fi
    grep -qF "$password" "$settings" && fail "the password was stored in the settings"
    ;;
  code)
    # Past the start-up fail-safe (see the signin scenario), then the password sign-in.
    while [ $(( ($(date +%s%N) - started_at) / 1000000 )) -lt 7000 ]; do sleep 0.1; done
    xdotool windowactivate --sync "$win" 2>/dev/null
    xdotool type --delay 5 "$email"
    xdotool key Tab
    xdotool type --delay 5 "$password"
    xdotool key Return
    code_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Verify Code$' 2>/dev/null | head -n1; }
    has_code_window() { [ -n "$(code_window)" ]; }
    wait_for 100 has_code_window || fail "the code window did not open"
    code=$(curl -s "http://127.0.0.1:$cport/control/state" | grep -o '"pending_code":"[0-9]*"' | cut -d'"' -f4)
    [ ${#code} -eq 6 ] || fail "no pending code in the stand-in"
    # Typed into once the code window has held the focus for a moment (a slow build, the
    # sanitizers', gets there later): keys typed before it has the focus are lost. It is
    # activated only when it settles without the focus.
    settled() {
      local cw
      cw=$(code_window)
      sleep 0.6
      [ -n "$cw" ] && [ "$(code_window)" = "$cw" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$cw" ]
    }
    if ! wait_for 20 settled; then
      xdotool windowactivate --sync "$(code_window)" >/dev/null 2>&1
      wait_for 20 settled || fail "the code window has no focus"
    fi
    sleep 0.3
    xdotool type --delay 5 "$code"
    xdotool key Return
    gone() { ! has_login_window && ! has_code_window; }
    wait_for 100 gone || fail "the sign-in windows stayed after the right code"
    wait_for 150 grep -q "\"user_token\": *\"$token\"" "$settings" || fail "the session was not stored"
    grep -q '"trusted_device_tokens"' "$settings" || fail "the device was not remembered"
    [ "$(requests /verify-email-code | grep -o '"path":"/verify-email-code"' | wc -l)" -eq 1 ] ||
      fail "expected one /verify-email-code request"
    grep -qF "$code" "$work"/first.out && fail "the code reached standard output"
    end_program "after the code sign-in"
    ;;
  close)
    # The title bar's close, through the window manager.
    xdotool key --window "$win" alt+F4
    for ((t = 0; t < 80; t++)); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end when its sign-in window closed"
    wait "$app_pid"
    rc=$?
    [ "$rc" -eq 0 ] || fail "closing the sign-in window ended the program with $rc"
    # The ordinary quit sequence ran its exit steps: one session end reached the service.
    [ "$(requests /log-session | grep -o '"event_type":"session_end"' | wc -l)" -eq 1 ] || fail "no session end"
    grep -q '"last_login_popup_x"' "$settings" || fail "the window's position was not kept"
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "PASS: $scenario"
