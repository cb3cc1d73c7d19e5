#!/usr/bin/env bash
# The coin animation script on a sprite sheet made here: eight frames of a quarter of the
# sheet's width and half its height, 150 ms each, looping, cleared between frames, near-white
# (all channels above 240) transparent and a grey of 240 kept.
set -euo pipefail
script="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorlan-coin.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "coin_script_test: $*" >&2; exit 1; }

# Two rows of four 20 x 20 frames on white; frame 0 has a grey (240) corner, frame 5 a coin.
convert -size 80x40 xc:white -fill 'rgb(240,240,240)' -draw 'point 0,0' \
  -fill 'rgb(241,250,255)' -draw 'point 1,0' -fill '#F59E0B' -draw 'circle 30,30 30,24' reward_coin.png
bash "$script" >/dev/null
[ -f coin_spin.gif ] || fail "no coin_spin.gif"

frames="$(identify -format '%T %D %wx%h\n' coin_spin.gif)"
[ "$(wc -l <<<"$frames")" -eq 8 ] || fail "frames: $frames"
while read -r delay dispose size; do
  [ "$delay" = 15 ] || fail "delay $delay"
  [ "$dispose" = Background ] || fail "dispose $dispose"
  [ "$size" = 20x20 ] || fail "size $size"
done <<<"$frames"
[ "$(identify -verbose coin_spin.gif | grep -c 'Iterations: 0')" -ge 1 ] || fail "not looping"
alpha() { convert "coin_spin.gif[$1]" -format "%[fx:p{$2,$3}.a]" info:; }
[ "$(alpha 0 0 0)" = 1 ] || fail "a grey of 240 became transparent"
[ "$(alpha 0 1 0)" = 0 ] || fail "near-white stayed"
[ "$(alpha 0 10 10)" = 0 ] || fail "white stayed"
# Frames go row by row: the coin at (30, 30) of the sheet is frame 5's centre.
[ "$(alpha 5 10 10)" = 1 ] || fail "frame order"
echo "coin_script_test: ok"
