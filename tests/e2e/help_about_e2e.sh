#!/usr/bin/env bash
# End-to-end checks of the menu's Help and About sections in the built program on a display of
# its own (Xvfb with openbox), signed in against the stand-in service, driven with xdotool
# through the toolbar's menu button and the sections' own controls (found by the "[DEBUG] ...
# items:" lines; About's texts by its "[DEBUG] about state:" lines).
#
#   help_about_e2e.sh help  PROGRAM STANDIN  "Copy" beside the support ID puts QZ-1001 on the
#                                            clipboard; "Export logs" writes the archive into the
#                                            configuration folder with app/app.log, app/usage.json
#                                            and app/settings_sanitized.json (user_token "***"),
#                                            and no secret anywhere in it; "Start Guide & Setup"
#                                            closes the menu and opens the guide
#   help_about_e2e.sh about PROGRAM STANDIN  a stand-in release v9.9.9 with a body: "Update
#                                            available." with both versions and "Published: ",
#                                            the body's first eight lines, "View release"; What's
#                                            new lists the changelog's rows; with the release API
#                                            refusing, "Check updates" shows the offline text
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
token=demo-token-0000000000000000
email=demo@quorlan.local
password=demo-password
own_key=sk-e2e-own-key-5f1c9a
admin_token=standin-admin-token-0000
version_file="$(dirname "$0")/../../src/velloq/version.json"

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 40 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}

desktop_begin help-about-e2e
desktop_x 1280x900x24
desktop_standin "$standin"
out="$work/program.out"
config="$APPDATA/Quorlan"
export VELLOQ_DEBUG=1 VELLOQ_ADMIN_TOKEN=$admin_token
desktop_signed_in <<JSON
{"user_token": "$token", "last_login_email": "$email", "mode": "fast",
 "last_login_password": "$password",
 "addons_config": {"custom_api_key": {"api_key": "$own_key", "provider": "deepseek"}},
 "pos_by_account": {"$email": {"x": 440, "y": 840}}}
JSON

item_geometry() {  # kind, item
  grep "^\[DEBUG\] $1 items:" "$out" | tail -n1 | tr ' ' '\n' | grep "^$2=" | cut -d= -f2
}
click_in() {  # geometry, window
  local X Y WIDTH HEIGHT SCREEN WINDOW ix iy iw ih
  [ -n "$1" ] || fail "no position to click"
  IFS=, read -r ix iy iw ih <<<"$1"
  eval "$(xdotool getwindowgeometry --shell "$2")"
  xdotool mousemove $((X + ix + iw / 2)) $((Y + iy + ih / 2)) click 1
}
lines_of() { grep -c "^\[DEBUG\] $1" "$out" 2>/dev/null || true; }
menu_visible() { [ -n "$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan Menu$' 2>/dev/null)" ]; }

"$program" >"$out" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
  fail "no toolbar on screen"
toolbar=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1)
wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line"
sleep 1.5  # the splash builds the menu ahead; the reveal settles

open_section() {  # section key; sets `menu`
  local before
  click_in "$(item_geometry toolbar menu)" "$toolbar"
  wait_for 30 menu_visible || fail "the menu did not open"
  menu=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan Menu$' | head -n1)
  sleep 0.6
  before=$(lines_of "$1 items:")
  click_in "$(item_geometry menu "nav_$1")" "$menu"
  wait_for 50 sh -c "[ \$(grep -c '^\[DEBUG\] $1 items:' '$out') -gt $before ]" ||
    fail "no $1 items line after opening the section"
  sleep 0.3
}

case "$scenario" in
  help)
    open_section help
    sleep 1  # the support ID's refresh
    click_in "$(item_geometry help copy)" "$menu"
    wait_for 30 sh -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" = QZ-1001 ]' ||
      fail "Copy put '$(xclip -o -selection clipboard 2>/dev/null)' on the clipboard, not QZ-1001"

    # The export's button sits at the section's end.
    before=$(lines_of "help items:")
    eval "$(xdotool getwindowgeometry --shell "$menu")"
    xdotool mousemove $((X + WIDTH * 2 / 3)) $((Y + HEIGHT / 2))
    for _ in $(seq 15); do xdotool click 5; sleep 0.05; done
    wait_for 50 sh -c "[ \$(grep -c '^\[DEBUG\] help items:' '$out') -gt $before ]" || fail "no items line after scrolling"
    sleep 0.5
    click_in "$(item_geometry help export)" "$menu"
    wait_for 50 sh -c "ls '$config'/quorlan_logs_*.zip >/dev/null 2>&1" || fail "no archive in $config"
    archive=$(ls "$config"/quorlan_logs_*.zip | head -n1)
    [[ "$(basename "$archive")" =~ ^quorlan_logs_[0-9]{8}_[0-9]{6}\.zip$ ]] || fail "archive name $(basename "$archive")"
    listing=$(unzip -l "$archive") || fail "unzip cannot read $archive"
    for entry in app/app.log app/usage.json app/settings_sanitized.json; do
      grep -q " $entry\$" <<<"$listing" || fail "$entry missing from the archive: $listing"
    done
    for rotation in "$config"/app.log.[123]; do
      [ -e "$rotation" ] || continue
      grep -q " app/$(basename "$rotation")\$" <<<"$listing" || fail "$(basename "$rotation") missing"
    done
    [ "$(unzip -p "$archive" app/settings_sanitized.json | jq -r .user_token)" = '***' ] ||
      fail "user_token is readable in the archive"
    [ "$(unzip -p "$archive" app/settings_sanitized.json | jq -r .addons_config.custom_api_key)" = '***' ] ||
      fail "the own-key options are readable in the archive"
    for secret in "$token" "$password" "$own_key" "$admin_token"; do
      unzip -p "$archive" | grep -qF "$secret" && fail "the archive holds the secret $secret"
    done
    grep -q '"user_token": "\*\*\*"' <(unzip -p "$archive" app/settings_sanitized.json) ||
      fail "the settings are not written with two-space indentation"

    # The guide button closes the menu and opens the guide.
    eval "$(xdotool getwindowgeometry --shell "$menu")"
    xdotool mousemove $((X + WIDTH * 2 / 3)) $((Y + HEIGHT / 2))
    for _ in $(seq 15); do xdotool click 4; sleep 0.05; done
    sleep 0.8
    click_in "$(item_geometry help guide)" "$menu"
    wait_for 30 sh -c "! xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan Menu\$' >/dev/null 2>&1" ||
      fail "Start Guide & Setup left the menu open"
    # The window manager may still be taking the new window in between two looks, so the
    # window is found and measured in one go, until both succeed.
    geometry=
    for _ in $(seq 50); do
      guide=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Guide & Setup$' 2>/dev/null | head -n1)
      [ -n "$guide" ] && geometry=$(xdotool getwindowgeometry --shell "$guide" 2>/dev/null) && break
      geometry=
      sleep 0.1
    done
    [ -n "$geometry" ] || fail "Start Guide & Setup opened no guide"
    WIDTH=0 HEIGHT=0
    eval "$geometry"
    [ "$WIDTH" -eq 980 ] && [ "$HEIGHT" -eq 700 ] || fail "the guide is ${WIDTH}x$HEIGHT, not 980x700"
    ;;

  about)
    body=$'## v9.9.9\n- First note\n\n* Second note\nThird\nFourth\nFifth\nSixth\nSeventh\nEighth\nNinth'
    release=$(jq -nc --arg body "$body" '{release: {tag_name: "v9.9.9", name: "Big release",
      body: $body, published_at: "2026-10-05T08:00:00Z",
      html_url: "https://github.com/quorlan/quorlan-desktop/releases/tag/v9.9.9"}}')
    curl -sf -d "$release" "http://127.0.0.1:$cport/control/state" >/dev/null || fail "cannot publish the release"
    installed=$(jq -r .version "$version_file")
    state() { grep '^\[DEBUG\] about state: ' "$out" | tail -n1 | cut -d' ' -f4-; }
    open_section about
    wait_for 100 sh -c "grep '^\[DEBUG\] about state: ' '$out' | tail -n1 | grep -q 'Update available'" ||
      fail "no update shown: $(state)"
    want_status=$(printf 'Update available.\nInstalled: %s\nNew: v9.9.9\nPublished: 2026-10-05' "$installed")
    [ "$(state | jq -r .status)" = "$want_status" ] || fail "status $(state | jq .status)"
    want_notes=$(printf '%s\n' '## v9.9.9' '- First note' '* Second note' Third Fourth Fifth Sixth Seventh)
    [ "$(state | jq -r .notes)" = "$want_notes" ] || fail "notes $(state | jq .notes)"
    [ "$(state | jq -r .view_release)" = "https://github.com/quorlan/quorlan-desktop/releases/tag/v9.9.9" ] ||
      fail "View release is not shown: $(state)"
    wait_for 50 sh -c "grep '^\[DEBUG\] about state: ' '$out' | tail -n1 | cut -d' ' -f4- | jq -e '.whats_new | length > 1' >/dev/null" ||
      fail "What's new is empty: $(state)"
    want_rows=$(jq -c '[.changelog[] | split(" | ") | [.[0], (.[1:] | join(" | "))]]' "$version_file")
    [ "$(state | jq -c .whats_new)" = "$want_rows" ] || fail "What's new $(state | jq -c .whats_new), not $want_rows"
    sleep 0.5

    # The release API refusing: a manual check shows the offline text.
    curl -sf -d '{"path": "/repos/quorlan/quorlan-desktop/releases/latest", "status": 403,
      "json": {"message": "API rate limit exceeded"}}' "http://127.0.0.1:$cport/control/script" >/dev/null ||
      fail "cannot script the release API"
    click_in "$(item_geometry about check)" "$menu"
    wait_for 100 sh -c "grep '^\[DEBUG\] about state: ' '$out' | tail -n1 | grep -qF 'Could not check for updates right now (offline or rate limited).'" ||
      fail "no offline text after Check updates: $(state)"
    ;;
  *) fail "unknown scenario $scenario" ;;
esac
echo "PASS: help_about $scenario"
