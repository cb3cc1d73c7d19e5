#!/usr/bin/env bash
# Design aid, never run by the program: renders the Rewards coin animation from its sprite
# sheet. Reads reward_coin.png from the working folder, cuts it into a grid of 4 columns by
# 2 rows of equal frames taken row by row, turns every pixel whose red, green and blue are all
# above 240 into fully transparent white, and writes coin_spin.gif: the 8 frames, 150 ms each,
# looping without end, each frame cleared to the background before the next. Needs ImageMagick.
set -euo pipefail

src=reward_coin.png
out=coin_spin.gif
[ -f "$src" ] || { echo "make_coin_spin: $src not found in $(pwd)" >&2; exit 1; }

near_white='r*255>240 && g*255>240 && b*255>240'
convert "$src" -alpha set \
  -channel A -fx "($near_white) ? 0 : a" \
  -channel RGB -fx "($near_white) ? 1 : u" +channel \
  -crop 4x2@ +repage \
  -set delay 15 -set dispose Background -loop 0 \
  "$out"
echo "make_coin_spin: wrote $out"
