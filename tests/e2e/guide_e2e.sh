#!/usr/bin/env bash
# The guide end to end in the built program on a display of its own (Xvfb with openbox), against
# the stand-in service, which also serves the product site's legal pages.
#
#   guide_e2e.sh quick PROGRAM STANDIN
#     A new account (registered with the stand-in, its device settings as the sign-up leaves
#     them: the guide's progress reset and the automatic opening owed) signs in through the
#     sign-in window. Once the toolbar is revealed the guide opens once, centred on the toolbar's
#     monitor, and no terms prompt opens over it. Quick Setup, declining the local engine's
#     download ("Not now"): the settings hold the preset. Both documents are fetched live; the
#     box ticked and Next: /accept-tos is recorded, both accepted sources are "live" with the
#     served versions, step 3 shows. A restart opens no guide.
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

scenario=$1
program=$2
standin=$3
email=new.writer@quorlan.local
password='Guide-Pass-7731!'

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -i 'quorlan\|guide\|login\|terms' >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 80 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}

desktop_begin guide-e2e
[ -n "${GUIDE_E2E_KEEP_LOG:-}" ] && desktop_at_exit "cp -f \"\$APPDATA/Quorlan/app.log\" \"$GUIDE_E2E_KEEP_LOG\" 2>/dev/null"
desktop_x 1280x800x24
desktop_standin "$standin"
settings="$APPDATA/Quorlan/settings.json"
requests() { curl -s "http://127.0.0.1:$cport/control/requests?path=$1"; }
setting() { jq -c "$1" "$settings"; }
guide_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Guide & Setup$' 2>/dev/null | head -n1; }
terms_prompt() { xdotool search --all --onlyvisible --pid "$app_pid" --name 'Terms' 2>/dev/null | grep -v "^$(guide_window)\$" | head -n1; }
login_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Login$' 2>/dev/null | head -n1; }
consent_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name 'download required' 2>/dev/null | head -n1; }
has() { [ -n "$("$1")" ]; }
start_program() {
  "$program" >"$work/$1.out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
}
end_program() {
  kill -TERM "$app_pid"
  wait "$app_pid"
  local rc=$?
  [ "$rc" -eq 0 ] || fail "$1: the program ended with $rc"
}
# A click at a point of the guide (980 x 700, its top-left corner at gx, gy).
click_guide() {
  xdotool mousemove $((gx + $1)) $((gy + $2)) click 1
  sleep 0.4
}

[ "$scenario" = quick ] || fail "unknown scenario $scenario"

# The new account, and the device's settings as its sign-up in the sign-in window leaves them.
curl -s -d "{\"email\": \"$email\", \"password\": \"$password\"}" "$url/register" | grep -q '"success":true' ||
  fail "could not register the account"
export VELLOQ_DEBUG=1 VELLOQ_BACKEND_URL="$url" QUORLAN_BUILT_PROGRAM=1 QUORLAN_RELEASE_API_BASE="$url"
mkdir -p "$APPDATA/Quorlan"
jq -n --arg e "$email" --arg site "$url" '{
  legal_site_url: $site, onboarding_account_key: $e,
  onboarding_seen_version_by_account: {($e): null}, onboarding_started_version_by_account: {($e): null},
  onboarding_completed_version_by_account: {($e): null}, onboarding_completed_once_by_account: {($e): false},
  onboarding_last_step_by_account: {($e): 1}, onboarding_tos_accepted_by_account: {($e): false},
  onboarding_auto_open_done_by_account: {($e): false},
  onboarding_force_auto_open_once: true, onboarding_force_auto_open_once_email: $e}' >"$settings"

start_program first
wait_for 150 has login_window || fail "the sign-in window did not open"
# The start-up fail-safe looks 6.5 s after start; sign in after it has.
wait_for 300 grep -qs 'Visibility failsafe triggered' "$APPDATA/Quorlan/app.log" || fail "the start-up fail-safe never looked"
sleep 0.2
xdotool windowactivate --sync "$(login_window)" 2>/dev/null
xdotool type --delay 5 "$email"
xdotool key Tab
xdotool type --delay 5 "$password"
xdotool key Return

wait_for 200 has guide_window || fail "the guide did not open after the sign-in"
guide=$(guide_window)
eval "$(xdotool getwindowgeometry --shell "$guide")"
gx=$X gy=$Y
# Centred on the toolbar's monitor (the only one): (1280 - 980) / 2, (800 - 700) / 2.
[ "$gx" -eq 150 ] && [ "$gy" -eq 50 ] || fail "the guide is at ($gx, $gy), not centred"
sleep 3
has terms_prompt && fail "a terms prompt opened over the guide"
[ "$(setting '.onboarding_auto_open_done_by_account["'"$email"'"]')" = true ] || fail "the automatic opening was not recorded"
[ "$(setting 'has("onboarding_force_auto_open_once")')" = false ] || fail "the force flag stayed"

# Quick Setup; the download question answered "Not now".
click_guide 218 468
# The program logs where the question's answers are (VELLOQ_DEBUG); "Not now" is clicked there.
wait_for 80 has consent_window || fail "Quick Setup asked nothing before the local engine's download"
wait_for 50 grep -q '^\[DEBUG\] consent dialog:' "$work/first.out" ||
  fail "the download question did not say where its answers are"
no_at=$(grep '^\[DEBUG\] consent dialog:' "$work/first.out" | tail -n1 | tr ' ' '\n' | grep '^no=' | cut -d= -f2)
[ -n "$no_at" ] || fail "the download question has no \"Not now\""
IFS=, read -r bx by bw bh <<<"$no_at"
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
wait_for 50 sh -c "! xdotool search --onlyvisible --name 'download required' >/dev/null 2>&1" ||
  fail "the download question stayed open"
wait_for 100 sh -c "jq -e '.onboarding_quick_mode == true' '$settings' >/dev/null" || fail "Quick Setup was not chosen"
for key in cloud_llm budget_guardrail language_translation privacy_shield custom_api_key smart_word_guard \
  inline_trigger personal_style_index custom_brand_icon; do
  [ "$(setting ".addons.$key")" = true ] || fail "add-on $key is not on"
done
[ "$(setting '.addons.local_llm')" = false ] || fail "local_llm is on after \"Not now\""
[ "$(setting '.addons.force_enhance_language')" = false ] || fail "force_enhance_language is not off"
[ "$(setting '.addons_config.inline_trigger.combos | map(.sequence) | join(",")')" = '".a,.f,.s,.m"' ] ||
  fail "the typing combos are not the preset's"
for key in shortcut_enabled shortcut_fast_enabled shortcut_smart_enabled shortcut_manual_enabled \
  shortcut_open_menu_enabled shortcuts_map_enabled; do
  [ "$(setting ".$key")" = true ] || fail "$key is not on"
done
[ "$(setting '.shortcut_open_menu')" = '["ctrl","alt","o"]' ] || fail "the open-menu shortcut is not the preset's"

# Step 2: both documents fetched live; the box ticked; Next.
wait_for 100 sh -c "curl -s 'http://127.0.0.1:$cport/control/requests?path=/privacy' | grep -q '\"path\":\"/privacy\"'" ||
  fail "the privacy page was not fetched"
requests /terms | grep -q '"path":"/terms"' || fail "the terms page was not fetched"
sleep 1
click_guide 41 564
click_guide 929 669
wait_for 100 sh -c "curl -s 'http://127.0.0.1:$cport/control/requests?path=/accept-tos' | grep -q accept-tos" ||
  fail "no /accept-tos request"
wait_for 100 sh -c "jq -e '.onboarding_legal_accepted_sources_by_account[\"$email\"] == {\"terms\": \"live\", \"privacy\": \"live\"}' '$settings' >/dev/null" ||
  fail "the accepted sources are not live"
[ "$(setting '.onboarding_legal_accepted_versions_by_account["'"$email"'"].terms')" = '"2026-03-05"' ] ||
  fail "the accepted terms version is not the live one: $(setting '.onboarding_legal_accepted_versions_by_account')"
wait_for 50 sh -c "jq -e '.onboarding_last_step_by_account[\"$email\"] == 3' '$settings' >/dev/null" ||
  fail "step 3 is not shown"
end_program "after the guide"

# A restart opens no guide.
start_program second
wait_for 200 grep -qs 'Visibility failsafe' "$APPDATA/Quorlan/app.log" || true
sleep 4
has guide_window && fail "a restart opened the guide again"
end_program "after the restart"
echo "PASS: guide $scenario"
