#!/usr/bin/env bash
# The writing-context key read through the real platform layer, on a display of its own: a
# small window run from a copy of itself named "chromium" (so its process's executable is a
# browser's) stands in for the browser.
#
#   atspi    in a D-Bus session with the accessibility bus: the focused address field gives
#            its host; with a text field of the page focused the address is found beside it;
#            with the window's process stopped, the look gives up in time and the key falls
#            back to the browser's name
#   no-bus   no session bus and no accessibility bus: the title "Inbox - Gmail - Chromium"
#            gives the Gmail hint's host, at once
#
#   context_e2e.sh SCENARIO WINDOW_PROGRAM PROBE_PROGRAM
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
window_program=$2
probe=$3

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}

desktop_begin context
desktop_x
cp "$window_program" "$work/chromium"  # a copy: the process's executable is named chromium

# window TITLE ADDRESS FOCUS: starts the stand-in browser and gives it the focus; sets window_pid
window() {
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$work/chromium" "$1" "$2" "$3" >"$work/window.out" 2>&1 &
  window_pid=$!
  pids+=("$window_pid")
  local w
  w=$(timeout 20 xdotool search --sync --onlyvisible --pid "$window_pid" 2>/dev/null | head -n1) ||
    true
  [ -n "$w" ] || fail "the window did not open"
  xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
  wait_for 50 sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = \"$w\" ]" ||
    fail "the window has no focus"
}

# probe EXPECTED [SECONDS]: the key must come out as EXPECTED; sets probe_ms (the last reading's)
probe() {
  "$probe" "$1" "${2:-10}" >"$work/probe.out" 2>&1 || fail "the key never read '$1' ($(cat "$work/probe.out"))"
  probe_ms=$(tail -n1 "$work/probe.out" | sed -n 's/.* ms=\([0-9.]*\)$/\1/p')
  echo "key $1 in ${probe_ms} ms"
}

address="HTTPS://Docs.Google.com:8443/d/1?x=2#y"
case "$scenario" in
  atspi)
    desktop_session_bus
    desktop_accessibility_bus
    window "Docs - Chromium" "$address" address
    probe "browser:docs.google.com"
    kill "$window_pid"
    wait "$window_pid" 2>/dev/null

    window "Docs - Chromium" "$address" page
    probe "browser:docs.google.com"

    # A program that no longer answers: every call to it runs out of time.
    kill -STOP "$window_pid"
    probe "browser:chromium" 5
    kill -CONT "$window_pid"
    awk -v ms="$probe_ms" 'BEGIN { exit !(ms < 500) }' ||
      fail "with the program stopped the key took ${probe_ms} ms"
    ;;
  no-bus)
    [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "a session bus is in the environment"
    window "Inbox - Gmail - Chromium" "$address" address
    probe "browser:gmail.com" 5
    awk -v ms="$probe_ms" 'BEGIN { exit !(ms < 50) }' ||
      fail "without an accessibility bus the key took ${probe_ms} ms"
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "PASS"
