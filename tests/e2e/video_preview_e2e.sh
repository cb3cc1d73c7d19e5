#!/usr/bin/env bash
# The guide's video preview end to end in the built program on a display of its own (Xvfb with
# openbox), against the stand-in service, which serves the video's record and the video: a
# four-second clip this script makes with ffmpeg.
#
#   video_preview_e2e.sh play PROGRAM STANDIN
#     The guide opens on step 3 (Guided Setup). A click on "Toolbar Demo" asks the service for
#     the video's record (POST /onboarding/media with the file name) and downloads it once
#     (GET /media/toolbar.mp4) into the user's private folder; the preview plays it: the time
#     label shows the clip's length, the position advances, and two pictures of the preview a
#     second apart differ. Closing and reopening the preview sends no second GET.
#   video_preview_e2e.sh cloud_only PROGRAM STANDIN
#     The record marks the video cloud-only and its download fails: no preview window opens,
#     and both toasts show.
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
email=demo@quorlan.local
token=demo-token-0000000000000000
video=onboarding_video_toolbar.mp4

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -i 'quorlan\|guide\|preview' >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 60 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}

desktop_begin video-preview-e2e
desktop_x 1280x800x24
desktop_standin "$standin"
control() { curl -s -d "$2" "http://127.0.0.1:$cport/control/$1" >/dev/null; }
requests() { curl -s "http://127.0.0.1:$cport/control/requests?path=$1" | jq '.requests | length'; }
window_named() { xdotool search --all --onlyvisible --pid "$app_pid" --name "$1" 2>/dev/null | head -n1; }
guide_window() { window_named '^Guide & Setup$'; }
preview_window() { window_named '^Toolbar Demo - Video Preview$'; }
has() { [ -n "$("$@")" ]; }
# Clicks the middle of the Toolbar Demo card, where the program says it is.
click_card() {
  local at x y w h
  at=$(grep "^\[DEBUG\] video card $video:" "$work/program.out" | tail -n1 | sed 's/.*: //')
  [ -n "$at" ] || fail "the program did not say where the video card is"
  IFS=, read -r x y w h <<<"$at"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}

# The clip: four seconds of a moving test picture, H.264 in MP4.
clip="$work/toolbar.mp4"
ffmpeg -loglevel error -f lavfi -i testsrc=duration=4:size=320x240:rate=25 -pix_fmt yuv420p \
  -c:v libx264 "$clip" || fail "ffmpeg could not make the clip"

case "$scenario" in
  play) fallback=true ;;
  cloud_only) fallback=false ;;
  *) fail "unknown scenario $scenario" ;;
esac
control state "$(jq -nc --arg v "$video" --arg clip "$clip" --argjson f "$fallback" '{
  onboarding_media: {($v): {stream_url: "/media/toolbar.mp4", allow_local_fallback: $f}},
  media_files: {"toolbar.mp4": {path: $clip}}}')"
[ "$scenario" = cloud_only ] && control script '{"path": "/media/toolbar.mp4", "status": 503, "json": {"error": "down"}}'

# Signed in, the guide owed once and resumed at step 3 with the terms accepted.
export VELLOQ_DEBUG=1
jq -n --arg e "$email" --arg t "$token" --arg site "$url" '{
  user_token: $t, last_login_email: $e, legal_site_url: $site, onboarding_account_key: $e,
  onboarding_seen_version_by_account: {($e): "2026.08.v2"},
  onboarding_started_version_by_account: {($e): "2026.08.v2"},
  onboarding_last_step_by_account: {($e): 3}, onboarding_tos_accepted_by_account: {($e): true},
  onboarding_auto_open_done_by_account: {($e): false},
  onboarding_force_auto_open_once: true, onboarding_force_auto_open_once_email: $e}' >"$work/settings.json"
desktop_signed_in <"$work/settings.json"

"$program" >"$work/program.out" 2>&1 &
app_pid=$!
pids+=($app_pid)
wait_for 300 has guide_window || fail "the guide did not open"
wait_for 100 grep -qs "^\[DEBUG\] video card $video:" "$work/program.out" || fail "step 3 shows no Toolbar Demo card"
# The card sits below the body's fold: the body is scrolled down until the card is inside the
# visible part, and the program says where the card is then.
eval "$(xdotool getwindowgeometry --shell "$(guide_window)")"
before=$(grep -c "^\[DEBUG\] video card $video:" "$work/program.out")
xdotool mousemove $((X + 490)) $((Y + 400))
for _ in 1 2 3; do xdotool click 5; sleep 0.1; done
wait_for 50 sh -c "[ \$(grep -c '^\[DEBUG\] video card $video:' '$work/program.out') -gt $before ]" ||
  fail "the program did not say where the card is after scrolling"
sleep 0.8
click_card

if [ "$scenario" = cloud_only ]; then
  wait_for 100 has window_named '^Internet connection is required to play this cloud-only onboarding video\.$' ||
    fail "no toast says the cloud-only video needs the internet"
  wait_for 50 has window_named "^Could not open preview for $video\$" || fail "no toast says the preview could not open"
  sleep 1
  has preview_window && fail "a preview window opened"
  [ "$(requests /media/toolbar.mp4)" = 1 ] || fail "the download was not tried once"
  echo "PASS: video preview $scenario"
  exit 0
fi

wait_for 100 has preview_window || fail "no preview window opened"
[ "$(requests /onboarding/media)" = 1 ] || fail "the video's record was not asked for once"
curl -s "http://127.0.0.1:$cport/control/requests?path=/onboarding/media" |
  jq -e --arg v "$video" --arg t "$token" '.requests[0].json == {token: $t, file_name: $v}' >/dev/null ||
  fail "the record's request does not carry the token and the file name"
wait_for 100 sh -c "[ \"\$(curl -s 'http://127.0.0.1:$cport/control/requests?path=/media/toolbar.mp4' | jq '.requests | length')\" = 1 ]" ||
  fail "the video was not downloaded once"
folder="$XDG_CACHE_HOME/Quorlan/onboarding"
[ "$(stat -c %a "$folder")" = 700 ] || fail "the download folder is not private"
cmp -s "$folder"/qz_onboarding_*.mp4 "$clip" || fail "the downloaded file is not the clip"

# Playing: the label shows the length and a position past the start.
wait_for 100 grep -q '^\[DEBUG\] video player time: 0:0[1-3] / 0:04$' "$work/program.out" ||
  fail "the player's time label did not advance over the clip's length: $(grep 'video player time' "$work/program.out" | tail -n3)"
preview=$(preview_window)
import -window "$preview" "$work/first.png" || fail "no picture of the preview"
sleep 1
import -window "$preview" "$work/second.png" || fail "no second picture of the preview"
diff_pixels=$(compare -metric AE "$work/first.png" "$work/second.png" null: 2>&1 | cut -d' ' -f1)
[ "${diff_pixels%%.*}" -gt 0 ] 2>/dev/null || fail "two pictures a second apart are the same ($diff_pixels)"

# Close, then open again: the finished file plays without a second download.
eval "$(xdotool getwindowgeometry --shell "$preview")"
xdotool mousemove $((X + 960 - 40)) $((Y + 19)) click 1
wait_for 50 sh -c "! xdotool search --onlyvisible --name '^Toolbar Demo - Video Preview\$' >/dev/null 2>&1" ||
  fail "Close did not close the preview"
click_card
wait_for 100 has preview_window || fail "the preview did not open again"
sleep 2
[ "$(requests /media/toolbar.mp4)" = 1 ] || fail "reopening downloaded the video again"
kill -TERM "$app_pid"
wait "$app_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "the program ended with $rc"
echo "PASS: video preview $scenario"
