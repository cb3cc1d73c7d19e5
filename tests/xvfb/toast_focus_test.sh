#!/usr/bin/env bash
# Toasts must never take the keyboard focus: with a text editor focused on a private X display,
# three stacked toasts appear and the editor keeps both the focus and the active-window mark.
# Usage: toast_focus_test.sh <quorlan-toast-demo>
set -euo pipefail
demo="$1"
# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

desktop_begin focus
desktop_x
desktop_editor "$work/notes.txt"
sleep 0.2
focus_before="$(xdotool getwindowfocus)"
active_before="$(xdotool getactivewindow)"
[ "$active_before" = "$editor" ] || fail "the editor is not the active window ($active_before, editor $editor)"

"$demo" --stay-ms 4000 >"$work/demo.out" 2>"$work/demo.err" &
pids+=($!)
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
