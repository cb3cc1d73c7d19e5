#!/usr/bin/env bash
# Toasts must never take the keyboard focus: with a text editor focused on a private X display,
# three stacked toasts appear and the editor keeps both the focus and the active-window mark.
# Usage: toast_focus_test.sh <quorlan-toast-demo>
set -euo pipefail
demo="$1"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../support/xvfb_session.sh
source "$here/../support/xvfb_session.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/quorlan-focus.XXXXXX")"
editor_pid=""
demo_pid=""
cleanup() {
  local pid
  for pid in $demo_pid $editor_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $demo_pid $editor_pid; do wait "$pid" 2>/dev/null || true; done
  xvfb_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

xvfb_start 1280x800x24

# The editor, with its settings kept out of the user's home.
HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  NO_AT_BRIDGE=1 GTK_A11Y=none mousepad --disable-server >"$work/editor.log" 2>&1 &
editor_pid=$!
editor=""
for _ in $(seq 1 100); do
  editor="$(xdotool search --onlyvisible --pid "$editor_pid" 2>/dev/null | head -n1 || true)"
  [ -n "$editor" ] && break
  sleep 0.05
done
[ -n "$editor" ] || fail "the editor window did not appear"
xdotool windowactivate --sync "$editor" >/dev/null 2>&1 || xdotool windowfocus --sync "$editor"
sleep 0.2
focus_before="$(xdotool getwindowfocus)"
active_before="$(xdotool getactivewindow)"
[ "$active_before" = "$editor" ] || fail "the editor is not the active window ($active_before, editor $editor)"

QT_QPA_PLATFORM=xcb "$demo" --stay-ms 4000 >"$work/demo.out" 2>"$work/demo.err" &
demo_pid=$!
for _ in $(seq 1 100); do
  grep -q '^ready$' "$work/demo.out" 2>/dev/null && break
  sleep 0.05
done
grep -q '^ready$' "$work/demo.out" || { cat "$work/demo.err" >&2; fail "the toasts did not come up"; }

toasts="$(sed -n 's/^toast //p' "$work/demo.out")"
[ "$(echo "$toasts" | wc -l)" -eq 3 ] || fail "expected three toasts, got: $toasts"
for id in $toasts; do
  xwininfo -id "$id" | grep -q 'Map State: IsViewable' || fail "toast $id is not on screen"
done

# Watch for a second while the toasts are up.
for _ in $(seq 1 10); do
  focus_now="$(xdotool getwindowfocus)"
  active_now="$(xdotool getactivewindow)"
  [ "$focus_now" = "$focus_before" ] || fail "focus moved from $focus_before to $focus_now"
  [ "$active_now" = "$active_before" ] || fail "active window moved from $active_before to $active_now"
  for id in $toasts; do
    [ "$((id))" != "$focus_now" ] || fail "toast $id has the focus"
  done
  sleep 0.1
done
echo "PASS: the editor kept the focus while three toasts were shown"
