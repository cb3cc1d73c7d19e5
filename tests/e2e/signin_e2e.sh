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
#   signin_e2e.sh terms  PROGRAM STANDIN   an account that owes newer terms signs in with mousepad
#                                          open: the terms prompt opens within 2 s of the toolbar,
#                                          its Accept reaches the service, and the focus goes
#                                          back to mousepad
#   signin_e2e.sh port   PROGRAM STANDIN HOLDER
#                                          with no copy running and HOLDER (another program)
#                                          listening on the computed command port and answering
#                                          like a command server, the program starts, shows its
#                                          sign-in window, says and logs that it runs without the
#                                          command port, and sends HOLDER nothing
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
holder=${4:-}
email=e2e.writer@quorlan.local
password='Zq7-Distinct!Pass-9481'
token=tok-E2E-5f0c9a7d31b24e68

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -i 'quorlan' >&2
  [ -n "${cport:-}" ] && curl -s "http://127.0.0.1:$cport/control/requests?path=/login" | head -c 2000 >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 60 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}

# The runtime folder is the run's own (see desktop.sh): the single-instance lock of another
# test's program is never this one's.
desktop_begin signin-e2e
desktop_x
desktop_standin "$standin"
mfa=false
[ "$scenario" = code ] && mfa=true
account=$(jq -nc --arg e "$email" --arg p "$password" --arg t "$token" --argjson m "$mfa" \
  '{email: $e, password: $p, token: $t, credits: 77, mfa_required: $m}')
if [ "$scenario" = terms ]; then
  # The service has published terms 2.0; this account accepted 1.0, so its sign-in reply says
  # the update is owed.
  account=$(jq -c '. + {tos_current_version: "2.0", tos_accepted_version: "1.0", tos_update_required: true}' <<<"$account")
  curl -s -d '{"tos_current_version": "2.0"}' "http://127.0.0.1:$cport/control/state" >/dev/null ||
    fail "could not publish new terms"
fi
curl -s -d "{\"accounts\": [$account]}" "http://127.0.0.1:$cport/control/state" >/dev/null ||
  fail "could not add the account"
[ "$scenario" = terms ] && desktop_editor "$work/doc.txt" "the window the user works in"

export VELLOQ_BACKEND_URL="$url" QUORLAN_BUILT_PROGRAM=1
# The update check's release look-up stays on loopback too (no release is published there).
export QUORLAN_RELEASE_API_BASE="$url"
if [ "$scenario" = port ]; then
  # The command port follows the settings folder. The port range lies among the ephemeral ports,
  # so one may be in use on a busy machine: another settings folder gives another port.
  [ -n "$holder" ] || fail "the port scenario needs the port holder"
  for n in 1 2 3 4 5 6 7 8; do
    export APPDATA="$work/appdata-$n"
    mkdir -p "$APPDATA/Quorlan"
    "$holder" >"$work/holder.out" 2>&1 &
    holder_pid=$!
    # Listening, or already ended because the port was taken.
    settled() { grep -qs '^LISTENING ' "$work/holder.out" || ! kill -0 "$holder_pid" 2>/dev/null; }
    wait_for 50 settled
    grep -qs '^LISTENING ' "$work/holder.out" && break
    kill "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
    holder_pid=""
  done
  [ -n "$holder_pid" ] || fail "the port holder found no free port to listen on"
  pids+=("$holder_pid")
fi
mkdir -p "$APPDATA/Quorlan"
settings="$APPDATA/Quorlan/settings.json"
echo '{"last_login_password": "an-old-stored-one"}' >"$settings"

start_program() {
  "$program" >"$work/$1.out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
}
# The start-up fail-safe looks 6.5 s after the program's own start (which lags the script's on a
# busy machine); while the sign-in window is open it only logs. Signing in before it has looked
# would let it open a second sign-in window over the code window or the toolbar's reveal.
past_startup_failsafe() {
  wait_for 300 grep -qs 'Visibility failsafe triggered' "$APPDATA/Quorlan/app.log" ||
    fail "the start-up fail-safe never looked"
  sleep 0.2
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
    # fail-safe would open the sign-in window again; sign in after it has looked.
    past_startup_failsafe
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
    past_startup_failsafe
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
  terms)
    # The toolbar: the program's window named Quorlan once it is wider than the 1 x 1 parked
    # root. The prompt: its own top-level window, titled for an update of accepted terms.
    toolbar_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null |
      while read -r w; do xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1; }
    prompt_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Terms of Service Update$' 2>/dev/null | head -n1; }
    # Notes the moment (in microseconds) each one is first on screen, from before the sign-in,
    # and every change of the active window on the way (for the report when the focus is lost).
    (
      seen_toolbar='' last_active=''
      for _ in $(seq 1500); do
        active=$(xdotool getactivewindow 2>/dev/null)
        if [ "$active" != "$last_active" ]; then
          echo "active ${EPOCHREALTIME/./} ${active:-none} '$(xdotool getwindowname "$active" 2>/dev/null)'" >>"$work/appear.log"
          last_active=$active
        fi
        if [ -z "$seen_toolbar" ] && [ -n "$(toolbar_window)" ]; then
          echo "toolbar ${EPOCHREALTIME/./}" >>"$work/appear.log"
          seen_toolbar=1
        fi
        if [ -n "$(prompt_window)" ]; then
          echo "prompt ${EPOCHREALTIME/./} $(xdotool getactivewindow 2>/dev/null)" >>"$work/appear.log"
          break
        fi
        sleep 0.01
      done
    ) &
    pids+=($!)

    past_startup_failsafe
    xdotool windowactivate --sync "$win" 2>/dev/null
    xdotool type --delay 5 "$email"
    xdotool key Tab
    xdotool type --delay 5 "$password"
    xdotool key Return
    wait_for 100 grep -qs '^toolbar ' "$work/appear.log" || fail "no toolbar after the sign-in"
    # The scheduler's own first look comes about 1.5 s after the sign-in; give the prompt far
    # longer than the limit, so a late one is measured rather than missed.
    wait_for 150 grep -qs '^prompt ' "$work/appear.log" || fail "no terms prompt within 15 s of the toolbar"
    read -r _ toolbar_at < <(grep '^toolbar ' "$work/appear.log")
    read -r _ prompt_at active_then < <(grep '^prompt ' "$work/appear.log")
    lag_ms=$(( (prompt_at - toolbar_at) / 1000 ))
    echo "toolbar -> terms prompt: $lag_ms ms (active window then: ${active_then:-none}, mousepad is $editor)"
    [ "$lag_ms" -le 2000 ] || fail "the terms prompt came $lag_ms ms after the toolbar (limit 2000 ms)"
    prompt=$(prompt_window)
    [ -n "$prompt" ] || fail "the terms prompt left the screen before it was answered"

    # Accept is the prompt's one filled button in the accent colour (its links are only text
    # in that colour, and an erosion removes their thin strokes): its box in the window's own
    # picture, then a click on its middle.
    sleep 0.3
    import -window "$prompt" "$work/prompt.png" 2>"$work/import.out" || fail "no picture of the prompt"
    box=$(convert "$work/prompt.png" -alpha off -fuzz 6% -fill black +opaque '#51A2FF' -fill white -opaque '#51A2FF' \
      -morphology Erode Square:2 -format '%@' info: 2>/dev/null)
    [[ "$box" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "no Accept button in the prompt's picture ($box)"
    read -r bw bh bx by <<<"${BASH_REMATCH[*]:1}"
    [ "$bw" -ge 80 ] && [ "$bh" -ge 10 ] || fail "the accent-coloured area ${box} is no button"
    eval "$(xdotool getwindowgeometry --shell "$prompt")"
    xdotool mousemove --sync $((X + bx + bw / 2)) $((Y + by + bh / 2)) click 1

    accepted() { requests /accept-tos | jq -e --arg t "$token" '.requests | map(select(.json.token == $t)) | length == 1' >/dev/null; }
    wait_for 50 accepted || fail "the service did not receive one /accept-tos for the account"
    [ "$(requests /accept-tos | jq -r '.requests[0].json.version // empty')" = 2.0 ] || fail "the acceptance did not name terms 2.0"
    [ "$(curl -s "http://127.0.0.1:$cport/control/state" | jq -r --arg e "$email" '.accounts[] | select(.email == $e) | .tos_accepted_version')" = 2.0 ] ||
      fail "the service did not store the acceptance"
    prompt_gone() { [ -z "$(prompt_window)" ]; }
    wait_for 30 prompt_gone || fail "the terms prompt stayed after Accept"
    wait_for 50 grep -q '"tos_accepted_version": *"2.0"' "$settings" || fail "the acceptance was not stored in the settings"
    grep -q '"tos_update_required"' "$settings" && fail "the settings still say the terms are owed"
    # The prompt hands the focus back to the window the user was in.
    in_editor() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$editor" ]; }
    if ! wait_for 20 in_editor; then
      active=$(xdotool getactivewindow 2>/dev/null)
      echo "--- active windows from the sign-in to the prompt (mousepad is $editor, the sign-in window $win)" >&2
      cat "$work/appear.log" >&2
      fail "the focus did not come back to mousepad after Accept (active: ${active:-none} '$(xdotool getwindowname "$active" 2>/dev/null)')"
    fi
    xdotool getwindowname "$(xdotool getactivewindow)" | grep -q 'doc\.txt' || fail "the active window is not mousepad's doc.txt"
    end_program "after the terms"
    ;;
  port)
    line='[INSTANCE] Port in use by another program; running without the command port'
    grep -qxF "$line" "$work/first.out" || fail "the program did not say it runs without the command port"
    grep -qF "$line" "$APPDATA/Quorlan/app.log" || fail "the log does not say it runs without the command port"
    grep -q '^\[INSTANCE\] Acquired lock on port=' "$work/first.out" || fail "no lock line"
    grep -q '^GOT' "$work/holder.out" && fail "the program sent the other program a command"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
    end_program "without the command port"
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
