#!/usr/bin/env bash
# End-to-end scenarios for the keyboard, window and clipboard layer.
#   x11_e2e.sh SCENARIO DRIVER
# Starts its own X server on a free display, openbox and mousepad, and drives them with
# xdotool and xclip against the driver program (see x11_driver.cpp for its commands).
set -euo pipefail

scenario=$1
driver=$2
# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

fail() {
  echo "FAIL ($scenario): $*" >&2
  [ -f "$work/driver.out" ] && sed 's/^/  driver> /' "$work/driver.out" >&2
  [ -s "$work/driver.err" ] && sed 's/^/  driver! /' "$work/driver.err" >&2
  exit 1
}

desktop_begin x11-e2e
# The driver reads its commands from a fifo held open on fd 4; closed first, it ends on its own.
desktop_at_exit 'exec 4>&-'

# ---- the desktop ----

# Opens mousepad on a file holding $1; sets $editor to its window id.
start_editor() {
  desktop_editor "$work/doc.txt" "$1"
  sleep 0.3
}

# The editor's whole text, read through its own copy.
editor_text() {
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.3
  xclip -selection clipboard -o 2>/dev/null || true
}

# ---- the driver ----

start_driver() {
  mkfifo "$work/in"
  # The output files exist before the driver blocks on opening the fifo, so a reader never
  # looks for a file that is not there yet.
  : >"$work/driver.out"
  : >"$work/driver.err"
  "$driver" >"$work/driver.out" 2>"$work/driver.err" <"$work/in" &
  pids+=($!)
  exec 4>"$work/in"
  seen=0
  await '^READY' 5
}

send() { echo "$*" >&4; }

# Sets $got to the next driver line after the last one awaited that matches $1, within $2
# seconds. (Not run in a subshell, so that it remembers how far it has read.)
await() {
  local pattern=$1 limit=${2:-5} hit
  local deadline=$((SECONDS + limit + 1))
  while ((SECONDS < deadline)); do
    hit=$(awk -v from="$seen" -v re="$pattern" 'NR > from && $0 ~ re { print NR "\t" $0; exit }' "$work/driver.out")
    if [ -n "$hit" ]; then
      seen=${hit%%$'\t'*}
      got=${hit#*$'\t'}
      return 0
    fi
    sleep 0.05
  done
  fail "no driver line matching '$pattern' within ${limit}s"
}

fired_count() { grep -c '^FIRED' "$work/driver.out" || true; }

# ---- scenarios ----

scenario_sequence() {
  desktop_x
  local line
  start_editor "hello"
  start_driver
  send "listen ctrl+c+c"
  await '^(ARMED|FAILED)'; [ "$got" = "ARMED sequential" ] || fail "ctrl+c+c not armed as a sequence"

  xdotool key End
  xdotool keydown ctrl key c key c keyup ctrl
  await '^FIRED' 3
  sleep 0.8
  [ "$(fired_count)" -eq 1 ] || fail "Ctrl held with C pressed twice fired $(fired_count) times"

  # A pause longer than the 1.2 s gap restarts the sequence.
  xdotool keydown ctrl key c
  sleep 1.4
  xdotool key c keyup ctrl
  sleep 0.8
  [ "$(fired_count)" -eq 1 ] || fail "a gap over 1.2 s still fired"

  # The second C is kept from the editor for 0.2 s; later keys reach it again.
  sleep 0.6
  xdotool keydown ctrl key c key c keyup ctrl key c
  sleep 0.5
  xdotool key d
  sleep 0.2
  [ "$(fired_count)" -eq 2 ] || fail "the third sequence did not fire"
  local text
  text=$(editor_text)
  [ "$text" = "hellod" ] || fail "editor holds '$text': the blocked C arrived or a later key was lost"

  # The whole road: the selection is copied while Ctrl is still down and C still blocked.
  send "capture-on-fire fast"
  sleep 0.5
  xdotool key --clearmodifiers ctrl+a
  sleep 0.2
  xdotool keydown ctrl key c key c
  await '^(COPIED|NOTHING)' 5; line=$got
  xdotool keyup ctrl
  [ "${line#* * }" = '"hellod"' ] || fail "the shortcut's copy gave: $line"
}

scenario_hotkey() {
  desktop_x
  start_editor "x"
  start_driver
  send "listen shift+z"
  await '^(ARMED|FAILED)'; [ "$got" = "ARMED native" ] || fail "shift+z not armed natively"
  xdotool key End key shift+z
  await '^FIRED' 3
  local text
  text=$(editor_text)
  [ "$text" = "xZ" ] || fail "the focused editor did not get the hotkey's keys (holds '$text')"

  # Another program holds ctrl+shift+k: registration fails and the sequence listener stands in.
  "$driver" --grab ctrl+shift+k >"$work/grab.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q GRABBED "$work/grab.out" 2>/dev/null && break; sleep 0.05; done
  send "listen ctrl+shift+k"
  await '^(ARMED|FAILED)'; [ "$got" = "ARMED sequential" ] || fail "no fallback for a combination held elsewhere"
  grep -q '^\[WARN\] NativeHotkeyListener failed for ctrl+shift+k' "$work/driver.out" ||
    fail "the failed registration was not reported"
  local before
  before=$(fired_count)
  sleep 0.5  # past the enhance debounce
  xdotool key ctrl+shift+k
  sleep 0.6
  [ "$(fired_count)" -eq $((before + 1)) ] || fail "the fallback listener did not fire"
}

scenario_copy() {
  desktop_x
  start_editor "The quick brown fox"
  start_driver
  xdotool key ctrl+a
  sleep 0.2
  send "copy fast"
  local line
  await '^(COPIED|NOTHING)' 5; line=$got
  [ "${line#* * }" = '"The quick brown fox"' ] || fail "copy gave: $line"
  local ms
  ms=$(echo "$line" | awk '{print $2}')
  ((ms < 850)) || fail "fast-mode copy took ${ms} ms"

  # The user still holds a modifier while the chord is typed: Ctrl (part of the chord) stays
  # held and is not stuck once let go; Shift (not part of it) is lifted for the chord only.
  local mod
  for mod in ctrl shift; do
    xdotool key --clearmodifiers ctrl+a
    sleep 0.2
    xdotool keydown "$mod"
    send "copy fast"
    await '^(COPIED|NOTHING)' 5; line=$got
    [ "${line#* * }" = '"The quick brown fox"' ] || fail "copy with $mod held gave: $line"
    send "serverheld $mod"
    await '^HELD'; [ "$got" = "HELD 1" ] || fail "$mod was released while the user still held it"
    xdotool keyup "$mod"
    sleep 0.1
    send "serverheld $mod"
    await '^HELD'; [ "$got" = "HELD 0" ] || fail "$mod stuck after the user let go"
  done

  # Nothing selected: an image another program put on the clipboard is still there afterwards.
  head -c 3000 /dev/urandom >"$work/image.png"
  xclip -selection clipboard -t image/png -i "$work/image.png"
  sleep 0.2
  xdotool key End
  send "copy fast"
  await '^(COPIED|NOTHING)' 5; line=$got
  [[ "$line" == NOTHING* ]] || fail "an empty selection copied: $line"
  xclip -selection clipboard -t TARGETS -o | grep -qx 'image/png' || fail "the image format is gone"
  xclip -selection clipboard -t image/png -o >"$work/back.png"
  cmp -s "$work/image.png" "$work/back.png" || fail "the image came back changed"
}

# Copy and paste with the layout given, and the enhance sequence with it active.
layout_round() {
  local layout=$1 sample=$2
  setxkbmap -layout "$layout"
  sleep 0.3
  xdotool key --clearmodifiers ctrl+a
  sleep 0.2
  send "copy fast"
  local line
  await '^(COPIED|NOTHING)' 5; line=$got
  [[ "$line" == COPIED* ]] || fail "[$layout] nothing copied"
  send "paste $sample"
  await '^PASTED' 5
  sleep 0.3
  local text
  text=$(editor_text)
  [ "$text" = "$sample" ] || fail "[$layout] paste left '$text'"

  local before
  before=$(fired_count)
  sleep 0.5
  xdotool key End keydown ctrl key c key c keyup ctrl
  sleep 0.6
  [ "$(fired_count)" -eq $((before + 1)) ] || fail "[$layout] ctrl+c+c did not fire"
}

scenario_layout() {
  desktop_x
  start_editor "Zeitung yz"
  start_driver
  send "listen ctrl+c+c"
  await '^ARMED' 5
  layout_round de "Grüße zyx"
  layout_round fr "azerty qwerty"
  layout_round ru,us "Latin group fallback"  # the active group has no Latin letters
}

scenario_windows() {
  desktop_x
  start_editor "text"
  start_driver
  send "track"
  await '^TRACKING'
  sleep 0.5
  send "last"
  await '^LAST'; [ "$got" = "LAST $editor" ] || fail "the tracker missed the editor"

  send "own"
  local own
  await '^OWN'; own=$got
  own=${own#OWN }
  sleep 0.8
  send "active"
  await '^ACTIVE'; [[ "$got" == "ACTIVE $own "* ]] || fail "our window did not take the focus"
  send "last"
  await '^LAST'; [ "$got" = "LAST $editor" ] || fail "our own window became the hand-back target"
  send "handback"
  await '^HANDBACK'; [ "$got" = "HANDBACK 1 $editor" ] || fail "the hand-back did not reach the editor"

  send "ontop $editor 1"
  await '^ONTOP'
  sleep 0.3
  xprop -id "$editor" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "always-on-top was not set"
  send "ontop $editor 0"
  await '^ONTOP'
  sleep 0.3
  if xprop -id "$editor" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; then fail "always-on-top was not cleared"; fi

  xdotool windowminimize --sync "$editor"
  send "activate $own"
  await '^ACTIVATED'
  send "activate $editor"
  await '^ACTIVATED'; [ "$got" = "ACTIVATED 1 $editor" ] || fail "a minimised editor was not restored and activated"
}

"scenario_$scenario"
echo "ok: $scenario"
