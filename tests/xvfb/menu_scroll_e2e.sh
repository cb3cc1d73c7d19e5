#!/usr/bin/env bash
# The menu's wheel routing on a private X display: the X server's scroll button 5, clicked by
# xdotool over an inner list that already shows its last row, leaves the list where it is and
# moves the section around it by 40 units a click, each click one eased glide. The window is
# the menu kit's demo, which prints both scroll positions as they change.
# Usage: menu_scroll_e2e.sh <quorlan-menu-kit-demo>
set -euo pipefail
demo="$1"
# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/demo.out" ] && sed 's/^/demo: /' "$work/demo.out" >&2
  [ -f "$work/demo.err" ] && grep -v 'propagateSizeHints' "$work/demo.err" | sed 's/^/demo err: /' >&2 || true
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
# The positions once they have stopped changing: sets $section and $inner.
settled() {
  local last="" now i
  for i in $(seq 1 40); do
    sleep 0.1
    now="$(grep '^scroll ' "$work/demo.out" | tail -n1)"
    [ -n "$now" ] && [ "$now" = "$last" ] && break
    last="$now"
  done
  section="$(echo "$now" | sed -n 's/.*section=\([0-9]*\).*/\1/p')"
  inner="$(echo "$now" | sed -n 's/.*inner=\([0-9]*\).*/\1/p')"
}

desktop_begin menu-scroll-e2e
desktop_x 1280x900x24
"$demo" --theme dark --stay-ms 30000 --inner-at-end >"$work/demo.out" 2>"$work/demo.err" &
pids+=($!)
await '^ready$' 10
read -r _ x y <<<"$(grep '^inner ' "$work/demo.out" | tail -n1)"
inner_max="$(sed -n 's/^inner_max //p' "$work/demo.out")"
[ "${inner_max:-0}" -gt 0 ] || fail "the inner list cannot scroll"
xdotool mousemove --sync "$x" "$y"
settled
start="$section"
[ "$inner" = "$inner_max" ] || fail "the inner list is not at its last row ($inner of $inner_max)"

for click in 1 2; do
  xdotool click 5
  settled
  [ "$inner" = "$inner_max" ] || fail "click $click moved the inner list to $inner"
  [ "$section" = "$((start + 40 * click))" ] ||
    fail "after click $click the section is at $section, not $((start + 40 * click))"
done
# The glide eases: the first position reported after a click lies between start and end.
steps="$(grep '^scroll ' "$work/demo.out" | sed -n 's/.*section=\([0-9]*\).*/\1/p' | awk -v s="$start" '$1 > s && $1 < s + 40' | wc -l)"
[ "$steps" -gt 0 ] || fail "the section jumped without gliding"
echo "PASS: scroll button 5 over the inner list at its end moved the section 40 units a click"
