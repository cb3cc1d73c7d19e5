#!/usr/bin/env bash
# The style memory's backups through the built program's Features section, on a display of its
# own (Xvfb with openbox), signed in against the stand-in, the add-on's inline panel open,
# xdotool working it through the places the panel reports. A fake xdg-open first on PATH records
# the browser address it is given and has the stand-in grant that Drive permission attempt at
# its third status poll.
#
#   1. "Back up to Drive" with a passphrase: the recorded address is the service's
#      /oauth/google/drive-start with a 32-hex session_id and the token; the status ends in
#      "✓ Backed up to Drive (N enhancements)" and "Last auth" is set
#   2. "Clear style history" with DELETE typed empties the history
#   3. "Restore from Drive" with the same passphrase: "✓ Restored N enhancements from Drive", the
#      rows are back
#   4. "Export backup" into a file chosen in the "Save PSM backup" dialog, then "Import backup" of
#      it through "Open PSM backup": the rows twice over
#
#   style_backup_e2e.sh PROGRAM STANDIN DB_TOOL
set -uo pipefail

here=$(dirname "$0")
# shellcheck source=../support/desktop.sh
source "$here/../support/desktop.sh"
# shellcheck source=addon_panel_lib.sh
source "$here/addon_panel_lib.sh"

program=$1
standin=$2
db_tool=$3
token=demo-token-0000000000000000
panel=personal_style_index
passphrase="blue lantern 42"
pairs=6

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$APPDATA/Quorlan/app.log"; do
    [ -s "$f" ] && { echo "--- $f" >&2; grep -v 'opacity\|raise()' "$f" | tail -n 50 >&2; }
  done
  echo "--- opened: $(cat "$work/opened.txt" 2>/dev/null)" >&2
  exit 1
}
rows() { "$db_tool" rows | jq 'length'; }
# Types into an entry of the panel after clicking it.
type_into() {
  panel_click "$panel" "$1" "${3:-down}"
  sleep 0.2
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$2"
}
# Opens the form from a backup button, types the passphrase and continues.
form() {
  panel_click "$panel" "$1" "${2:-down}"
  sleep 0.3
  type_into passphrase "$passphrase"
  panel_click "$panel" continue
}
# Types a path into the file dialog titled $1 and accepts it.
answer_dialog() {
  local dialog
  wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^$1\$' 2>/dev/null)\" ]" ||
    fail "no \"$1\" dialog"
  dialog=$(xdotool search --all --onlyvisible --pid "$app_pid" --name "^$1\$" | head -n1)
  sleep 0.5
  xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 15 "$2"
  xdotool key Return
  wait_for 100 sh -c "[ -z \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^$1\$' 2>/dev/null)\" ]" ||
    fail "the \"$1\" dialog stayed open"
}
status_line_since() {  # MARK PREFIX: the first status line after MARK that begins with PREFIX
  tail -n +$(($1 + 1)) "$out" | grep "^\[DEBUG\] addon panel $panel status: $2" | head -n1
}

desktop_begin e2e-style-backup
desktop_x 1280x900x24
desktop_standin "$standin"

# The browser: records the address and has the service grant the attempt at its third poll.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened.txt"
id=\$(printf '%s' "\$1" | sed -n 's/.*[?&]session_id=\([^&]*\).*/\1/p')
curl -s "\$1" >/dev/null
curl -s -d "{\"session_id\": \"\$id\", \"status\": \"connected\", \"at_poll\": 3}" \
  "http://127.0.0.1:$cport/control/drive-permission" >/dev/null
SH
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

"$db_tool" seed "$pairs" "app:WINWORD.EXE" || fail "could not seed the history"
export VELLOQ_DEBUG=1 QUORLAN_TEST_OPEN_SETTINGS=$panel
desktop_signed_in <<JSON
{"user_token": "$token", "backend_url": "$url", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 300, "y": 820}},
 "addons": {"personal_style_index": true}}
JSON
out="$work/program.out"
"$program" >"$out" 2>&1 &
app_pid=$!
pids+=($app_pid)

panel_open_features "$panel"
wait_for 100 grep -qF "[DEBUG] addon panel $panel status: Drive connection: not connected." "$out" ||
  fail "the panel did not find Drive unconnected"

# ---- 1. the manual Drive backup with its permission ----
mark=$(panel_mark)
form drive_backup
panel_status_since "$mark" "$panel" "Opening browser for Google Drive permission..."
panel_status_since "$mark" "$panel" "✓ Backed up to Drive ($pairs enhancements)"
opened=$(head -n1 "$work/opened.txt")
[[ "$opened" =~ ^$url/oauth/google/drive-start\?session_id=[0-9a-f]{32}\&user_token=$token$ ]] ||
  fail "the browser was given $opened"
[ "$(wc -l <"$work/opened.txt")" -eq 1 ] || fail "the browser was opened more than once"
wait_for 100 sh -c "tail -n +$((mark + 1)) '$out' | grep -q '^\[DEBUG\] addon panel $panel status: Last auth: [A-Z][a-z][a-z] [0-9][0-9], 20[0-9][0-9] [0-9][0-9]:[0-9][0-9]\$'" ||
  fail "Last auth was not set: $(status_line_since "$mark" 'Last auth')"
[ "$(jq '.last_auth_ts > 0' "$LOCALAPPDATA/Quorlan/style/sync_state.json")" = true ] ||
  fail "sync_state.json has no last_auth_ts"
polls=$(curl -s "http://127.0.0.1:$cport/control/requests?path=/backup/drive-status" |
  jq '[.requests[] | select(.query.session_id != null)] | length')
[ "$polls" -eq 3 ] || fail "the panel polled the attempt $polls times"
grep -q "$token" "$APPDATA/Quorlan/app.log" && fail "the token reached the log"

# ---- 2. clearing ----
mark=$(panel_mark)
panel_click "$panel" clear
sleep 0.4
type_into delete_entry DELETE
panel_click "$panel" delete
panel_status_since "$mark" "$panel" "Cleared $pairs samples."
[ "$(rows)" -eq 0 ] || fail "the history was not emptied: $(rows) rows"

# ---- 3. the restore from Drive ----
sleep 0.5  # the rebuilt panel reports its places
mark=$(panel_mark)
form drive_restore up
panel_status_since "$mark" "$panel" "✓ Restored $pairs enhancements from Drive"
[ "$(rows)" -eq "$pairs" ] || fail "the restore gave $(rows) rows"

# ---- 4. export to a file and import it back through the dialogs ----
sleep 0.5
mark=$(panel_mark)
form export up
answer_dialog "Save PSM backup" "$work/e2e.quorlan"
panel_status_since "$mark" "$panel" "✓ Saved $pairs enhancements to e2e.quorlan"
[ "$(head -c 5 "$work/e2e.quorlan")" = QORLN ] || fail "the exported file is no backup"
mark=$(panel_mark)
form import up
answer_dialog "Open PSM backup" "$work/e2e.quorlan"
panel_status_since "$mark" "$panel" "✓ Restored $pairs enhancements"
[ "$(rows)" -eq $((2 * pairs)) ] || fail "the import gave $(rows) rows"

echo "PASS"
