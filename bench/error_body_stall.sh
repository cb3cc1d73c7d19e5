#!/usr/bin/env bash
# The user-interface thread while an enhancement fails with a huge error page: the built program,
# signed in with its toolbar shown on a private desktop (Xvfb, openbox, mousepad), enhances
# mousepad's text through the enhance shortcut while the stand-in answers /enhance with HTTP 500
# and a 10 MB HTML body. Throughout, ui_stall_probe pings the toolbar's window every 10 ms and
# times each answer, which Qt gives from the user-interface thread. Prints the longest and the
# median wait, the length of the error toast's text and of the log record, and whether the next
# enhancement went through.
#
#   bench/error_body_stall.sh [BUILD_DIR] [MEGABYTES]    (default build, 10; builds nothing)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
megabytes=${2:-10}
program="$build/bin/quorlan"
standin="$build/tools/standin-service/quorlan-standin"
probe="$build/bench/ui_stall_probe"
[ -x "$program" ] && [ -x "$standin" ] && [ -x "$probe" ] ||
  { echo "build first: cmake --build --preset default" >&2; exit 1; }

# shellcheck source=../tests/support/desktop.sh
source "$root/tests/support/desktop.sh"

token=demo-token-0000000000000000
text="this is a test of the sistem  and it works"

fail() {
  echo "error_body_stall: $*" >&2
  for f in "$work/program.out" "$work/standin.out"; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" | cut -c1-300 >&2; }; done
  exit 1
}

desktop_begin stall-bench
desktop_x
desktop_standin "$standin"
desktop_editor "$work/doc.txt" "$text"

export VELLOQ_BACKEND_URL="$url" QUORLAN_BUILT_PROGRAM=1 QUORLAN_RELEASE_API_BASE="$url"
config="$APPDATA/Quorlan"
mkdir -p "$config"
cat >"$config/settings.json" <<JSON
{"user_token": "$token", "backend_url": "$url", "mode": "fast", "shortcut": "ctrl+c+c",
 "last_login_email": "demo@quorlan.local", "pos_by_account": {"demo@quorlan.local": {"x": 400, "y": 600}}}
JSON
"$program" >"$work/program.out" 2>&1 &
app=$!
pids+=($app)
wait_for 100 grep -qs '\[STARTUP\] Hotkeys registered' "$config/app.log" || fail "the shortcuts were not registered"
toolbar=""
for _ in $(seq 100); do
  for w in $(xdotool search --all --onlyvisible --pid "$app" --name '^Quorlan$' 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || { toolbar=$w; break; }
  done
  [ -n "$toolbar" ] && break
  sleep 0.1
done
[ -n "$toolbar" ] || fail "no toolbar"
sleep 2  # past the toolbar's own reveal steps

python3 -c "import sys; sys.stdout.write('<html><body><h1>Bad gateway</h1><p>' + 'x' * (int(sys.argv[1]) * 1048576) + '</p></body></html>')" "$megabytes" >"$work/body.html"
jq -nc --rawfile b "$work/body.html" '{path: "/enhance", status: 500, body: $b, content_type: "text/html"}' >"$work/script.json"
curl -s -H 'Content-Type: application/json' --data-binary "@$work/script.json" \
  "http://127.0.0.1:$cport/control/script" | grep -q '"queued"' || fail "could not script the stand-in"

enhance() {
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+a
  sleep 0.2
  xdotool keydown ctrl key --delay 0 c c keyup ctrl
}

"$probe" "$toolbar" 8 >"$work/probe.out" 2>&1 &
probe_pid=$!
sleep 0.5
enhance
toast=""
for _ in $(seq 60); do
  toast=$(xdotool search --onlyvisible --name '^Server Error' getwindowname 2>/dev/null | head -n1)
  [ -n "$toast" ] && break
  sleep 0.1
done
wait "$probe_pid"
[ -n "$toast" ] || fail "no error toast"
line=$(grep 'HTTP error calling' "$config/app.log" | tail -n1)

sleep 1
enhance
next=no
wait_for 100 sh -c "xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" && next=yes

echo "error body: ${megabytes} MB of HTML with HTTP 500"
echo "user-interface thread: $(cat "$work/probe.out")"
echo "error toast: ${#toast} characters; log record: ${#line} characters; app.log $(stat -c %s "$config/app.log") bytes"
echo "next enhancement pasted: $next"
