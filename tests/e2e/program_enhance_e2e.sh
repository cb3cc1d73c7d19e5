#!/usr/bin/env bash
# One enhancement through the built program itself (QUORLAN_BUILT_PROGRAM=1), signed in with
# the stand-in's demo account and started in the tray: text selected in mousepad, the enhance
# shortcut (Ctrl held, C twice) typed through xdotool, and the selection replaced by the
# stand-in's improvement of it. Its own display (Xvfb, openbox), its own stand-in service.
#
# In smart mode the result window opens instead, and its Paste puts the improved text into
# mousepad: through Ctrl+Return (smart), or through a click on its Paste action after another
# window has taken the focus (smart-click), so the text must go to the window the shortcut was
# pressed in, not to the one active last.
#
#   program_enhance_e2e.sh PROGRAM STANDIN [fast|smart|smart-click]
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

program=$1
standin=$2
variant=${3:-fast}
mode=${variant%%-*}
token=demo-token-0000000000000000
text="this is a test of the sistem  and it works"

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work/appdata/Quorlan/app.log"; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 60 "$f" >&2; }; done
  exit 1
}

desktop_begin e2e
desktop_x

# ---- the stand-in service ----
desktop_standin "$standin"
desktop_expected_enhancement "$text" "$token"

# ---- the text window that has the focus ----
desktop_editor "$work/doc.txt" "$text"

# ---- the program, signed in, in fast mode, started in the tray ----
desktop_signed_in <<JSON
{"user_token": "$token", "backend_url": "$url", "mode": "$mode", "shortcut": "ctrl+c+c",
 "start_in_tray": true, "last_login_email": "demo@quorlan.local"}
JSON
"$program" >"$work/program.out" 2>&1 &
app_pid=$!
pids+=($app_pid)

desktop_shortcuts_ready

# ---- the enhancement ----
xdotool key --clearmodifiers ctrl+a
sleep 0.2
xdotool keydown ctrl key --delay 0 c c keyup ctrl

if [ "$mode" = smart ]; then
  # The result window: a window of the program (titled "Quorlan") that is on screen.
  result=""
  for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --name '^Quorlan$' 2>/dev/null); do
      xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
      size=$(xwininfo -id "$w" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w * h}')
      [ "${size:-0}" -gt 40000 ] && { result=$w; break; }
    done
    [ -n "$result" ] && break
    sleep 0.1
  done
  [ -n "$result" ] || fail "the result window did not open"
  grep -q "$(printf '%s' "$text" | head -c 20)" "$work/doc.txt" || fail "mousepad's file changed before Paste"
  if [ "$variant" = smart-click ]; then
    # A second editor window comes in front of the first one and takes the focus.
    first=$editor
    desktop_editor "$work/other.txt" "another window's text"
    other=$editor
    editor=$first
    # The actions column is the window's right-hand 110 pixels; Copy, Refine and Paste name
    # themselves in the action blue, one block of rows each (glyph and name), Discard in red.
    # The third blue block is Paste. (The pointer stays off the window: a hovered action
    # changes its colour.)
    xdotool mousemove --sync 1 1
    sleep 0.3
    import -window "$result" "$work/result.png" 2>"$work/import.out" || fail "no picture of the result window"
    eval "$(xdotool getwindowgeometry --shell "$result")"
    rows=$(convert "$work/result.png" -alpha off -gravity East -crop 110x+0+0 +repage -fuzz 8% \
      -fill black +opaque '#4C8BF5' -fill white -opaque '#4C8BF5' -scale "1x$HEIGHT!" -depth 8 txt:- 2>/dev/null |
      awk -F'[,:() ]+' 'NR > 1 && $3 > 0 {print $2}')
    paste_y=$(awk 'NR == 1 || $1 > last + 30 {block++; first[block] = $1} {last = $1; end[block] = $1}
      END {if (block == 3) print int((first[3] + end[3]) / 2)}' <<<"$rows")
    [ -n "$paste_y" ] || fail "no Paste action in the result window's picture (blue rows: $(echo $rows))"
    xdotool mousemove --sync $((X + WIDTH - 55)) $((Y + paste_y)) click 1
  else
    xdotool windowactivate --sync "$result" >/dev/null 2>&1 || xdotool windowfocus --sync "$result"
    sleep 0.2
    xdotool key --clearmodifiers ctrl+Return
  fi
fi

# mousepad marks its title while the text differs from the file.
wait_for 100 sh -c "xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad's text did not change"
wait_for 30 grep -q "^\[E2E_TIMING\] mode=$mode" "$work/program.out" || fail "no end-to-end timing line"
xdotool windowactivate --sync "$editor" >/dev/null 2>&1
xdotool key --clearmodifiers ctrl+s
wait_for 30 sh -c "! xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad did not save"
got=$(cat "$work/doc.txt")
[ "$got" = "$expected" ] || fail "mousepad holds '$got', expected '$expected'"
if [ "$variant" = smart-click ]; then
  xdotool getwindowname "$other" 2>/dev/null | grep -q '^\*' && fail "the paste went into the other window"
  [ "$(cat "$work/other.txt")" = "another window's text" ] || fail "the other window's file changed"
fi
[ "$(curl -s "http://127.0.0.1:$cport/control/requests?path=/enhance" | jq '.requests | length')" -eq 1 ] ||
  fail "not exactly one enhancement reached the service"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS"
