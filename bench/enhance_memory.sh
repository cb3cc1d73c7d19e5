#!/usr/bin/env bash
# Resident memory of the built program over many enhancements: signed in with the stand-in's demo
# account and started in the tray on a private desktop (Xvfb, openbox, trayer), it enhances the
# text selected in mousepad ROUNDS times through the enhance shortcut (Ctrl held, C twice), the
# same road a user's key press takes. Prints the program's VmRSS after the first 10 enhancements
# and after the last, and the difference: what stays behind per enhancement.
#
# Each round waits for the improved text in mousepad and the program's end-of-enhancement line,
# then types the original text back and saves it, so that every round sends a text the service
# really changes.
#
#   bench/enhance_memory.sh [BUILD_DIR] [ROUNDS]    (default build, 200; builds nothing)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
rounds=${2:-200}
early=10
program="$build/bin/quorlan"
standin="$build/tools/standin-service/quorlan-standin"
[ -x "$program" ] && [ -x "$standin" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }
((rounds > early)) || { echo "ROUNDS must be more than $early" >&2; exit 1; }

# shellcheck source=../tests/support/desktop.sh
source "$root/tests/support/desktop.sh"

token=demo-token-0000000000000000
text="this is a test of the sistem  and it works"

fail() {
  echo "enhance_memory: $*" >&2
  for f in "$work/program.out" "$work/standin.out"; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}

desktop_begin memory-bench
desktop_x
desktop_tray
desktop_standin "$standin"
desktop_expected_enhancement "$text" "$token"
desktop_editor "$work/doc.txt" "$text"

desktop_signed_in <<JSON
{"user_token": "$token", "backend_url": "$url", "mode": "fast", "shortcut": "ctrl+c+c",
 "start_in_tray": true, "last_login_email": "demo@quorlan.local"}
JSON
"$program" >"$work/program.out" 2>&1 &
app_pid=$!
pids+=("$app_pid")
desktop_shortcuts_ready

# mousepad marks its title while the text differs from the file.
modified() { xdotool getwindowname "$editor" 2>/dev/null | grep -q '^\*'; }
saved() { ! modified; }
# Enhancements the program has finished: one end-to-end timing line each.
finished_at_least() { [ "$(grep -c '^\[E2E_TIMING\]' "$work/program.out")" -ge "$1" ]; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status"; }
# The same moment of each measured round: its follow-up requests (the account refresh) answered.
settle_and_measure() { sleep 1; rss_kib; }

started=$SECONDS
for ((i = 1; i <= rounds; i++)); do
  xdotool key --clearmodifiers ctrl+a
  sleep 0.2
  xdotool keydown ctrl key --delay 0 c c keyup ctrl
  wait_for 100 modified || fail "enhancement $i: mousepad's text did not change"
  wait_for 100 finished_at_least "$i" || fail "enhancement $i did not finish"
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended at enhancement $i"
  ((i == early)) && rss_early=$(settle_and_measure)
  if ((i == rounds)); then
    rss_late=$(settle_and_measure)
    xdotool key --clearmodifiers ctrl+s
    wait_for 50 saved || fail "mousepad did not save"
    got=$(cat "$work/doc.txt")
    [ "$got" = "$expected" ] || fail "mousepad holds '$got', expected '$expected'"
    break
  fi
  # The original text back, saved, for the next round.
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 1 -- "$text"
  xdotool key --clearmodifiers ctrl+s
  wait_for 50 saved || fail "mousepad did not save after enhancement $i"
done
elapsed=$((SECONDS - started))

served=$(curl -s "http://127.0.0.1:$cport/control/requests?path=/enhance" | jq '.requests | length')
[ "$served" -eq "$rounds" ] || fail "$served enhance requests reached the service, expected $rounds"
echo "enhancements: $rounds in ${elapsed} s (each with the original text typed back and saved)"
echo "VmRSS after $early: $rss_early kB"
echo "VmRSS after $rounds: $rss_late kB"
awk -v a="$rss_early" -v b="$rss_late" -v n=$((rounds - early)) \
  'BEGIN {printf "difference: %+d kB (%+.1f kB per enhancement over the last %d)\n", b - a, (b - a) / n, n}'
