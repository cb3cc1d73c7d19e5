#!/usr/bin/env bash
# The result window on a private X display with a real editor: it opens over the editor with
# BEFORE, AFTER and the metrics; Refine makes a second version that the arrows reach; Paste
# puts the shown AFTER text into the editor that had the focus, through the platform layer's
# clipboard and Ctrl+V. The window is opened directly by the demo program, as the trigger's
# smart mode would open it.
# Usage: result_window_e2e.sh <quorlan-smart-demo>
set -euo pipefail
demo="$1"
# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/demo.out" ] && sed 's/^/demo: /' "$work/demo.out" >&2
  [ -f "$work/demo.err" ] && grep -v 'opacity\|propagateSizeHints' "$work/demo.err" | sed 's/^/demo err: /' >&2 || true
  exit 1
}

# Waits up to $2 seconds for a demo line matching $1 and sets $got to the last such line.
await() {
  local pattern=$1 limit=${2:-5} i
  for i in $(seq 1 $((limit * 20))); do
    got="$(grep -E "$pattern" "$work/demo.out" 2>/dev/null | tail -n1 || true)"
    [ -n "$got" ] && return 0
    sleep 0.05
  done
  fail "no demo line matching '$pattern' within ${limit}s"
}
click() {
  local line
  line="$(grep "^button $1 " "$work/demo.out" | tail -n1)" || fail "no button $1"
  set -- $line
  xdotool mousemove --sync "$3" "$4" click 1
}

desktop_begin smart-e2e
desktop_x 1600x1000x24
# The editor, on an empty file.
desktop_editor "$work/doc.txt"
sleep 0.3

"$demo" --theme dark --stay-ms 30000 \
  --before "teh cat sat on teh mat" --after "The cat sat on the mat." --refine "The cat was sitting on the mat." \
  >"$work/demo.out" 2>"$work/demo.err" &
pids+=($!)
await '^ready$' 10

# Shown: BEFORE and AFTER with their metrics, first version.
await '^state ' 2
[ "$got" = "$(printf 'state 1/1\tThe cat sat on the mat.')" ] || fail "first state: $got"
await '^metrics ' 2
echo "$got" | grep -Eq 'score=[0-9]+% impr=\+0w  \+1c voice_b=-- voice_a=-- read_b=[0-9]+% read_a=[0-9]+% sim_b=-- sim_a=[0-9]+% auth_b=[0-9]+% auth_a=[0-9]+%' ||
  fail "metrics: $got"
window="$(sed -n 's/^window //p' "$work/demo.out")"
xwininfo -id "$window" | grep -q 'Map State: IsViewable' || fail "the result window is not on screen"

# Refine: a second version, reached back and forth by the arrows, no wrap-around.
click Refine
await "^state 2/2	The cat was sitting on the mat\.$" 10
click back
await "^state 1/2	The cat sat on the mat\.$" 3
click forward
await "^state 2/2	The cat was sitting on the mat\.$" 3

# Paste: the shown version goes into the editor, which gets the focus back.
click Paste
await '^closed$' 5
sleep 0.8
[ "$(xdotool getactivewindow)" = "$editor" ] || fail "the editor did not get the focus back"
xdotool key --clearmodifiers ctrl+s
for _ in $(seq 1 40); do
  [ "$(cat "$work/doc.txt")" = "The cat was sitting on the mat." ] && break
  sleep 0.1
done
[ "$(cat "$work/doc.txt")" = "The cat was sitting on the mat." ] || fail "the editor holds '$(cat "$work/doc.txt")'"
echo "PASS: result window shown with metrics, refined, stepped through and pasted into the editor"
