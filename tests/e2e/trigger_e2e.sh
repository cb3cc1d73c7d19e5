#!/usr/bin/env bash
# End-to-end scenarios of one enhancement: a selection in mousepad, the enhance shortcut typed
# through xdotool, the stand-in service answering, the result back in mousepad (fast), on the
# clipboard (manual), and the failures the user meets.
#   trigger_e2e.sh SCENARIO DRIVER STANDIN [ROUNDS]
# Starts its own X server on a free display, openbox, mousepad and the stand-in service, and
# runs the driver program (see trigger_driver.cpp for what it reports).
set -euo pipefail

scenario=$1
driver=$2
standin=$3
rounds=${4:-11}
token="demo-token-0000000000000000"

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

fail() {
  echo "FAIL ($scenario): $*" >&2
  [ -f "$work/driver.out" ] && sed 's/^/  driver> /' "$work/driver.out" >&2
  [ -s "$work/driver.err" ] && sed 's/^/  driver! /' "$work/driver.err" | tail -n 40 >&2
  exit 1
}

desktop_begin trigger-e2e
# The driver reads its commands from a fifo held open on fd 4; closed first, it ends on its own.
desktop_at_exit 'exec 4>&-'

# ---- the desktop ----

# Opens mousepad on a file holding $1; sets $editor to its window id.
start_editor() {
  desktop_editor "$work/doc.txt" "$1"
  sleep 0.3
}

active_window() { xdotool getactivewindow 2>/dev/null || echo 0; }

# mousepad marks its title while the text differs from the file.
editor_modified() { xdotool getwindowname "$editor" 2>/dev/null | grep -q '^\*'; }

await_modified() {
  local deadline=$((SECONDS + ${1:-5} + 1))
  while ((SECONDS < deadline)); do editor_modified && return 0; done
  fail "mousepad's text did not change"
}

# The editor's whole text, saved to its file and read from there (the clipboard stays alone).
editor_text() {
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers ctrl+s
  for _ in $(seq 100); do editor_modified || break; sleep 0.02; done
  cat "$work/doc.txt"
}

# Replaces the editor's text by $1 and saves it.
set_editor_text() {
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 1 -- "$1"
  editor_text >/dev/null
}

select_all() {
  xdotool key --clearmodifiers ctrl+a
  sleep 0.2
}

# The enhance shortcut: Ctrl held, C pressed twice.
press_shortcut() { xdotool keydown ctrl key --delay 0 c c keyup ctrl; }

# ---- the stand-in service ----

# Starts the service on port $1 (default: any free one).
start_standin() { desktop_standin "$standin" "${1:-0}"; }

stop_standin() {
  kill "$standin_pid"
  wait "$standin_pid" 2>/dev/null || true
}

control() { curl -s -d "${2:-{\}}" "http://127.0.0.1:$cport$1"; }
enhance_requests() { curl -s "http://127.0.0.1:$cport/control/requests?path=/enhance" | jq '.requests | length'; }

# What the stand-in makes of $1; the records and the balance are reset afterwards.
improved() {
  curl -s -H 'Content-Type: application/json' \
    -d "$(jq -nc --arg t "$1" --arg k "$token" '{token: $k, text: $t}')" "$url/enhance" | jq -r .enhanced_text
  control /control/reset >/dev/null
}

# ---- the driver ----

start_driver() {
  mkfifo "$work/in"
  # The output files exist before the driver blocks on opening the fifo, so a reader never
  # looks for a file that is not there yet.
  : >"$work/driver.out"
  : >"$work/driver.err"
  "$driver" --backend "$url" --token "$token" --mode "${1:-fast}" >"$work/driver.out" 2>"$work/driver.err" <"$work/in" &
  pids+=($!)
  exec 4>"$work/in"
  seen=0
  await '^(READY|FAILED)' 5
  [ "$got" = READY ] || fail "the driver did not start: $got"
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
    sleep 0.02
  done
  fail "no driver line matching '$pattern' within ${limit}s"
}

# The end of an enhancement that delivered its result: its end-to-end timing line.
await_result() { await '^\[E2E_TIMING\]' "${1:-6}"; }

# Whether a toast with exactly this text was shown since the start.
toast_shown() { grep -qxF "TOAST $(jq -nc --arg t "$1" '$t')" "$work/driver.out"; }

await_toast() {
  local deadline=$((SECONDS + ${2:-5} + 1))
  while ((SECONDS < deadline)); do toast_shown "$1" && return 0; sleep 0.05; done
  fail "no toast '$1'"
}

# The scripted reply of the next /enhance: the stand-in's own improvement, after $2 ms.
script_slow_reply() {
  control /control/script "$(jq -nc --arg t "$1" --argjson d "$2" \
    '{path: "/enhance", delay_ms: $d, json: {enhanced_text: $t, credits: 499, credits_used: 1,
      timings: {total_ms: $d, openai_ms: $d, db_ms: 0}}}')" >/dev/null
}

setup() {
  desktop_x
  start_editor "$1"
  start_standin
  expected=$(improved "$1")
  [ -n "$expected" ] && [ "$expected" != "$1" ] || fail "the stand-in does not improve '$1' (gave '$expected')"
  start_driver "${2:-fast}"
  sleep 0.5  # the foreground tracker has seen the editor
}

# ---- scenarios ----

text="this is a test of the sistem  and it works"

# The selection is replaced by the improved text; the loader shows while the reply is on its
# way and the focus stays in mousepad all along.
scenario_fast() {
  setup "$text"
  script_slow_reply "$expected" 900
  select_all
  press_shortcut
  await '^BUSY' 3
  local loader_seen=0 focus_lost=0 line
  while ! grep -q '^IDLE' "$work/driver.out"; do
    [ "$(active_window)" = "$editor" ] || focus_lost=1
    xdotool search --onlyvisible --name '^Quorlan$' >/dev/null 2>&1 && loader_seen=1
    sleep 0.05
  done
  grep -q '^LOADER' "$work/driver.out" || fail "no loader was shown"
  ((loader_seen)) || fail "the loader window was never visible on the display"
  ((focus_lost == 0)) || fail "the focus left mousepad while the loader showed"
  await_modified 3
  await_toast "Enhanced text pasted (Fast mode)." 3
  [ "$(active_window)" = "$editor" ] || fail "mousepad lost the focus"
  line=$(editor_text)
  [ "$line" = "$expected" ] || fail "mousepad holds '$line', expected '$expected'"
  grep -q '^\[E2E_TIMING\] mode=fast provider=cloud total=' "$work/driver.out" || fail "no end-to-end timing line"
}

# The result is left on the clipboard with its toast; mousepad's text stays as it was.
scenario_manual() {
  setup "$text" manual
  select_all
  press_shortcut
  await_result
  await_toast "Enhanced text copied to clipboard." 3
  local clip
  clip=$(xclip -selection clipboard -o 2>/dev/null || true)
  [ "$clip" = "$expected" ] || fail "the clipboard holds '$clip'"
  sleep 0.5
  editor_modified && fail "manual mode changed mousepad's text"
  [ "$(cat "$work/doc.txt")" = "$text" ] || fail "the file changed"
}

# Our own window is in front when the shortcut is pressed: the text still comes from mousepad
# and goes back there.
scenario_own() {
  setup "$text"
  select_all
  send own
  await '^OWN' 3
  local own=${got#OWN }
  for _ in $(seq 50); do [ "$(active_window)" = "$own" ] && break; sleep 0.05; done
  [ "$(active_window)" = "$own" ] || fail "our window did not take the focus"
  press_shortcut
  await_result
  await_modified 3
  local line
  line=$(editor_text)
  [ "$line" = "$expected" ] || fail "mousepad holds '$line', expected '$expected'"
}

# A 100-word selection in fast mode: the improved first part and the untouched rest.
scenario_long() {
  local words=() i
  for ((i = 1; i <= 100; i++)); do words+=("word$i"); done
  words[0]="this" words[1]="sistem" words[60]="teh"
  local long="${words[*]}"
  local head="${words[*]:0:40}" rest="${words[*]:40}"
  setup "$long"
  local head_improved
  head_improved=$(improved "$head")
  select_all
  press_shortcut
  await_result
  await_modified 3
  local line
  line=$(editor_text)
  [ "$(wc -w <<<"$line")" -eq 100 ] || fail "mousepad holds $(wc -w <<<"$line") words: '$line'"
  [ "$line" = "$head_improved $rest" ] || fail "mousepad holds '$line'"
}

# A 503 once still succeeds; a stopped service tells the user and the next attempt after it is
# back works; a second press while an enhancement runs is refused without a second request.
scenario_failures() {
  setup "$text"
  control /control/script '{"path":"/enhance","status":503,"json":{"error":"waking up"}}' >/dev/null
  select_all
  press_shortcut
  await_result 8
  await_modified 3
  [ "$(editor_text)" = "$expected" ] || fail "503 once: mousepad holds '$(editor_text)'"
  [ "$(enhance_requests)" -eq 2 ] || fail "503 once: $(enhance_requests) enhance requests"

  set_editor_text "$text"
  stop_standin
  sleep 1
  select_all
  press_shortcut
  local deadline=$((SECONDS + 8))
  until grep -q "^TOAST \"Cannot connect to server at $url" "$work/driver.out"; do
    ((SECONDS < deadline)) || fail "no 'Cannot connect to server at $url' toast"
    sleep 0.05
  done
  sleep 0.5
  editor_modified && fail "a failed enhancement changed mousepad's text"
  start_standin "$port"
  sleep 1
  select_all
  press_shortcut
  await_result 8
  await_modified 3
  [ "$(editor_text)" = "$expected" ] || fail "after the restart: mousepad holds '$(editor_text)'"

  set_editor_text "$text"
  local before
  before=$(enhance_requests)
  script_slow_reply "$expected" 2500
  sleep 1.3
  select_all
  press_shortcut
  await '^BUSY' 3
  sleep 0.8
  press_shortcut
  await_toast "Enhancement already running. Please wait." 3
  await_result 6
  # The second press was typed into mousepad after the capture: a paste could replace what the
  # user did there, so the result stays on the clipboard with manual mode's toast.
  await_toast "Enhanced text copied to clipboard." 3
  sleep 0.5
  [ "$(enhance_requests)" -eq $((before + 1)) ] || fail "a second press sent another enhance request"
  editor_modified && fail "busy: the late result was pasted after the user pressed keys"
  [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$expected" ] || fail "busy: the result is not on the clipboard"
}

# Latency with the stand-in answering at once: from the shortcut's last key (the trigger, which
# the listener starts within a millisecond) to the improved text in mousepad.
scenario_bench() {
  setup "$text"
  local times=() i t0 t1
  for ((i = 0; i < rounds; i++)); do
    set_editor_text "$text"
    control /control/reset >/dev/null
    sleep 1.3
    select_all
    press_shortcut
    await '^TRIGGER' 3
    t0=${got#TRIGGER }
    until editor_modified; do :; done
    t1=$(($(date +%s%N) / 1000000))
    times+=($((t1 - t0)))
    await_result 3
  done
  local median fixed=300
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
  echo "rounds: ${times[*]} ms"
  echo "median shortcut-to-text: ${median} ms"
  echo "fixed waits (copy 80 + 40 ms, paste 180 ms): ${fixed} ms"
  echo "our overhead: $((median - fixed)) ms"
  grep '^\[E2E_TIMING\]' "$work/driver.out" | tail -n 1
}

"scenario_$scenario"
echo "ok: $scenario"
