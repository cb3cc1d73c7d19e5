#!/usr/bin/env bash
# End-to-end checks of the output-language add-ons and Custom Branding on a display of its own
# (Xvfb 1920 x 1080 with openbox), signed in against the stand-in service, with mousepad holding
# the text the enhance shortcut (Ctrl held, C twice) sends. Driven with xdotool through the
# toolbar ("[DEBUG] toolbar items:"), the menu ("[DEBUG] menu items:"), the Features cards
# ("[DEBUG] features cards:"), the add-on detail panel that a card's settings button opens
# ("[DEBUG] features detail: open" for the panel, "[DEBUG] features detail: settings" for the
# add-on's own panel in its Settings tab, with the texts of its labels and drop-downs) and the
# Appearance section's theme pills ("[DEBUG] appearance items:").
#
#   language_brand_e2e.sh hints  PROGRAM STANDIN  Output language on (translate, German) with
#                                                 Language Lock on (Spanish): the /enhance body
#                                                 carries translate_to German and neither
#                                                 force_language nor keep_input_language; with
#                                                 Output language switched off on its card, the
#                                                 next body carries none of the three
#   language_brand_e2e.sh panel  PROGRAM STANDIN  Output language's settings button opens its
#                                                 detail panel on Settings; there "Translate" and
#                                                 then "French", each picked from its drop-down's
#                                                 list, show "Saved." and are stored; the next
#                                                 body carries translate_to French
#   language_brand_e2e.sh brand  PROGRAM STANDIN  a 64 x 64 magenta dark_path shows where the
#                                                 toolbar's brand icon sits once branding is
#                                                 switched on; with the file deleted, two theme
#                                                 switches bring the program's icon back with no
#                                                 toast and no warning
#   language_brand_e2e.sh browse PROGRAM STANDIN  Custom Branding's settings button opens its
#                                                 detail panel on Settings; there "Browse" on
#                                                 "Icon (Dark)" through the file dialog "Choose
#                                                 image" sets the magenta icon; "Clear" brings the
#                                                 program's icon back at once with its toast;
#                                                 "Browse" sets it again
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

# The X clients get a time limit: one that hangs (an X server slow to answer on a loaded machine)
# ends as a failed try, which the waits around it repeat, instead of holding the scenario until
# CTest ends it without a word. The ones run through `sh -c` get theirs where they are called.
limited() {  # seconds, command...
  local rc
  timeout "$@"
  rc=$?
  ((rc == 124)) && echo "note: $2 $3 gave no answer within $1 s" >&2
  return $rc
}
xdotool() { limited 10 xdotool "$@"; }
xwininfo() { limited 10 xwininfo "$@"; }
import() { limited 20 import "$@"; }

scenario=$1
program=$2
standin=$3
token=demo-token-0000000000000000
text="this is a test of the sistem  and it works"
app_pid=

fail() {
  echo "FAIL: $*" >&2
  xwininfo -root -tree 2>/dev/null | grep -i 'quorlan\|choose' >&2
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; grep -v 'opacity\|raise()' "$f" | tail -n 40 >&2; }; done
  [ -s "$APPDATA/Quorlan/app.log" ] && { echo "--- app.log" >&2; tail -n 40 "$APPDATA/Quorlan/app.log" >&2; }
  exit 1
}

desktop_begin language-brand-e2e
desktop_x 1920x1080x24
desktop_standin "$standin"
control="http://127.0.0.1:$cport/control"
desktop_editor "$work/doc.txt" "$text"

# A 64 by 64 magenta PNG.
magenta="$work/brand/magenta.png"
mkdir -p "$work/brand"
convert -size 64x64 xc:'#FF00FF' "PNG32:$magenta" || fail "no magenta image"

export VELLOQ_DEBUG=1
case "$scenario" in
  hints) addons='{"language_translation": true, "force_enhance_language": true}'
    config='{"language_translation": {"mode": "translate", "language": "German"},
             "force_enhance_language": {"language": "Spanish"}}' ;;
  panel) addons='{"language_translation": true}'
    config='{"language_translation": {"mode": "keep", "language": "English"}}' ;;
  brand) addons='{"custom_brand_icon": false}'
    config="{\"custom_brand_icon\": {\"dark_path\": \"$magenta\"}}" ;;
  browse) addons='{"custom_brand_icon": true}'
    config='{"custom_brand_icon": {"dark_path": ""}}' ;;
  *) fail "unknown scenario $scenario" ;;
esac
desktop_signed_in <<JSON
{"user_token": "$token", "last_login_email": "demo@quorlan.local", "theme": "dark",
 "mode": "fast", "shortcut": "ctrl+c+c",
 "pos_by_account": {"demo@quorlan.local": {"x": 700, "y": 900}},
 "addons": $addons, "addons_config": $config}
JSON

# The instance guard's port follows the settings file's path; when another test's process holds
# that port by chance, the settings move to a folder of another name and the start is repeated.
start_program() {
  local attempt
  for attempt in 1 2 3; do
    "$program" >"$work/program.out" 2>&1 &
    app_pid=$!
    pids+=($app_pid)
    wait_for 50 grep -q '^\[INSTANCE\]' "$work/program.out"
    grep -q '^\[INSTANCE\] Could not acquire' "$work/program.out" || { out="$work/program.out"; return 0; }
    wait "$app_pid" 2>/dev/null
    mkdir -p "$work/appdata$attempt" && cp -r "$APPDATA/Quorlan" "$work/appdata$attempt/"
    export APPDATA="$work/appdata$attempt"
  done
  fail "the instance guard refused every start"
}

# ---- what is on the screen ----
toolbar_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1; }
menu_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan Menu$' 2>/dev/null | head -n1; }
menu_shown() { [ -n "$(menu_window)" ]; }
# A toast is a window titled with its text (matched literally).
toast_shown() {
  local pattern
  pattern=$(printf '%s' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g')
  [ -n "$(xdotool search --all --onlyvisible --pid "$app_pid" --name "^$pattern\$" 2>/dev/null)" ]
}
# The titles of the program's visible windows other than the toolbar, the menu and the theme
# switch's own toasts.
other_windows() {
  xdotool search --all --onlyvisible --pid "$app_pid" --name . 2>/dev/null | while read -r w; do
    xdotool getwindowname "$w" 2>/dev/null; done |
    grep -v '^Quorlan$\|^Quorlan Menu$\|^Switched to Light theme\.$\|^Switched to Dark theme\.$'
}
geometry_of() {  # window -> "X Y W H" of its inside on the screen (a frame left out)
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}
settings_file() { echo "$APPDATA/Quorlan/settings.json"; }
setting() { jq -c "$1" "$(settings_file)"; }
lines_of() { grep -c "^\[DEBUG\] $1" "$out"; }
# The geometry "x,y,w,h" of an item of the latest diagnostics line that begins with a prefix.
item_of() { grep "^\[DEBUG\] $1" "$out" | tail -n1 | cut -d: -f2- | tr ' ' '\n' | grep "^$2=" | cut -d= -f2; }
click_in() {  # line prefix, item key, window
  local geometry X Y
  geometry=$(item_of "$1" "$2")
  [ -n "$geometry" ] || fail "no position for $2 in \"$1\""
  IFS=, read -r ix iy iw ih <<<"$geometry"
  read -r X Y _ _ <<<"$(geometry_of "$3")"
  xdotool mousemove $((X + ix + iw / 2)) $((Y + iy + ih / 2)) click 1
}
# Waits for a new diagnostics line that begins with a prefix, then for the layout to settle.
await_new_line() {  # prefix, count before, what
  wait_for 50 sh -c "[ \$(grep -c '^\[DEBUG\] $1' '$out') -gt $2 ]" || fail "$3"
  sleep 0.4
}
# The language hints of the n-th /enhance body.
hints_of() {
  curl -s "$control/requests?path=/enhance" |
    jq -c --argjson n "$1" '.requests[$n - 1].json | {force_language, translate_to, keep_input_language} | with_entries(select(.value != null))'
}

await_toolbar() {
  wait_for 100 sh -c "[ -n \"\$(timeout 10 xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" ||
    fail "no toolbar on screen"
  toolbar=$(toolbar_window)
  [ -n "$toolbar" ] || fail "the toolbar has no size"
  wait_for 50 grep -q '^\[DEBUG\] toolbar items:' "$out" || fail "no toolbar items line"
  sleep 1.5  # the reveal settles; the menu is built ahead
}

# One enhancement of mousepad's text through the shortcut; waits for its /enhance record.
enhance() {
  local before
  before=$(curl -s "$control/requests?path=/enhance" | jq '.requests | length')
  xdotool windowactivate --sync "$editor" >/dev/null 2>&1 || xdotool windowfocus --sync "$editor" >/dev/null 2>&1
  wait_for 30 sh -c "[ \"\$(timeout 10 xdotool getactivewindow 2>/dev/null)\" = \"$editor\" ]" || fail "mousepad has no focus"
  sleep 0.5  # the foreground tracker has seen the editor
  xdotool key --clearmodifiers ctrl+a
  sleep 0.2
  xdotool keydown ctrl key --delay 0 c c keyup ctrl
  wait_for 150 sh -c "[ \$(curl -s '$control/requests?path=/enhance' | jq '.requests | length') -gt $before ]" ||
    fail "no enhancement reached the service"
  enhanced=$((before + 1))
  wait_for 50 sh -c "grep -c '^\[E2E_TIMING\]' '$out' | grep -qx $enhanced" || fail "enhancement $enhanced did not end"
  sleep 0.3
}

# The menu opened by the toolbar's Features button on the Features section.
open_features() {
  local before
  sleep 0.3
  before=$(lines_of 'features cards:')
  click_in 'toolbar items:' addons "$toolbar"
  wait_for 30 menu_shown || fail "the Features button did not open the menu"
  menu=$(menu_window)
  wait_for 30 grep -q '^\[DEBUG\] menu items:' "$out" || fail "no menu items line"
  local nav_before
  nav_before=$(lines_of 'features cards:')
  sleep 0.3
  click_in 'menu items:' nav_addons "$menu"
  await_new_line 'features cards:' "$nav_before" "entering Features rendered no cards"
}
close_menu() {
  click_in 'menu items:' close "$menu"
  wait_for 30 sh -c "timeout 10 xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan Menu\$' >/dev/null 2>&1; [ \$? = 1 ]" ||
    fail "the menu did not close"
}
click_switch() {  # add-on key
  local before
  before=$(lines_of 'features cards:')
  click_in 'features cards:' "$1@[a-z]*" "$menu"
  await_new_line 'features cards:' "$before" "the switch of $1 brought no new render"
}
# ---- an add-on's panel in the Settings tab of its detail panel ----
settings_lines() { grep -c "^\[DEBUG\] features detail: settings key=$1 " "$out"; }
last_settings() { grep "^\[DEBUG\] features detail: settings key=$1 " "$out" | tail -n1; }
# A widget's geometry "x,y,w,h" in the menu window, and a label's or drop-down's text.
setting_place() { last_settings "$1" | tr ' ' '\n' | grep "^$2=" | cut -d= -f2; }
setting_text() { last_settings "$1" | grep -o " $2:\"[^\"]*\"" | sed 's/^[^"]*"//; s/"$//'; }
# The card's settings button; the detail panel slides in on its Settings tab.
open_settings_tab() {  # add-on key
  local opened shown
  opened=$(lines_of "features detail: open key=$1 ")
  shown=$(settings_lines "$1")
  click_in 'features cards:' "settings:$1" "$menu"
  await_new_line "features detail: open key=$1 " "$opened" "the settings button of $1 opened no detail panel"
  grep "^\[DEBUG\] features detail: open key=$1 " "$out" | tail -n1 | grep -q ' tab=settings' ||
    fail "the detail panel of $1 did not open on Settings"
  await_new_line "features detail: settings key=$1 " "$shown" "the Settings tab of $1 showed no panel"
}
# Clicks a widget of the add-on's panel in the middle of its part that the panel's body shows.
click_setting() {  # add-on key, widget name
  local g v X Y
  g=$(setting_place "$1" "$2")
  v=$(setting_place "$1" viewport)
  [ -n "$g" ] && [ -n "$v" ] || fail "no place for $2 in the Settings tab of $1: $(last_settings "$1")"
  IFS=, read -r gx gy gw gh <<<"$g"
  IFS=, read -r vx vy vw vh <<<"$v"
  local left=$((gx > vx ? gx : vx)) right=$((gx + gw < vx + vw ? gx + gw : vx + vw))
  local top=$((gy > vy ? gy : vy)) bottom=$((gy + gh < vy + vh ? gy + gh : vy + vh))
  ((left < right && top < bottom)) || fail "$2 lies outside the visible part of the Settings tab of $1 ($g in $v)"
  ((right - left == gw)) || fail "$2 is cut off by the Settings tab's width ($g in $v)"
  read -r X Y _ _ <<<"$(geometry_of "$menu")"
  xdotool mousemove $((X + (left + right) / 2)) $((Y + (top + bottom) / 2)) click 1
}
# Waits for a named label or drop-down of the add-on's panel to show a text.
await_setting_text() {  # add-on key, widget name, text
  wait_for 30 sh -c "grep '^\[DEBUG\] features detail: settings key=$1 ' '$out' | tail -n1 | grep -qF ' $2:\"$3\"'" ||
    fail "$2 shows \"$(setting_text "$1" "$2")\", not \"$3\""
}
# Picks from a drop-down of the add-on's panel: its list opens on a click, and the keyboard
# moves down a number of steps from the current item and takes the item there.
choose_in_dropdown() {  # add-on key, widget name, steps down
  local keys=()
  click_setting "$1" "$2"
  sleep 0.5
  for ((i = 0; i < $3; i++)); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
}
# The file dialog of Browse: the picture's path typed into it.
pick_in_dialog() {  # path
  local dialog
  dialog=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$app_pid" --name '^Choose image$' 2>/dev/null | head -n1)
  [ -n "$dialog" ] || fail "no file dialog"
  xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || xdotool windowfocus --sync "$dialog" >/dev/null 2>&1
  sleep 0.5
  xdotool type --delay 20 "$1"
  sleep 0.3
  xdotool key Return
}

# ---- the toolbar's brand icon ----
# The brand icon's square on the screen as "W H X Y" (the icon sits in the middle of its item).
brand_box() {
  local geometry X Y
  geometry=$(item_of 'toolbar items:' brand)
  [ -n "$geometry" ] || fail "the toolbar shows no brand icon"
  IFS=, read -r bx by bw bh <<<"$geometry"
  read -r X Y _ _ <<<"$(geometry_of "$toolbar")"
  echo "$bw $bh $((X + bx)) $((Y + by))"
}
# The brand icon's pixels (a digest) and the colour at its centre, with the pointer away.
brand_look() {
  local w h x y
  read -r w h x y <<<"$(brand_box)"
  xdotool mousemove 5 5
  sleep 0.3
  import -window root "$work/screen.png" 2>/dev/null || fail "no screenshot"
  convert "$work/screen.png" -crop "${w}x${h}+$x+$y" +repage "$work/brand.png"
  centre=$(convert "$work/brand.png" -crop "1x1+$((w / 2))+$((h / 2))" -depth 8 txt:- | tail -n1 |
    grep -o '#[0-9A-Fa-f]\{6\}' | head -n1)
  digest=$(convert "$work/brand.png" -depth 8 rgb:- | md5sum | cut -d' ' -f1)
}
magenta_shown() { brand_look; [ "$centre" = "#FF00FF" ]; }
# Waits for the brand icon to show the program's own icon (the digest taken at the start).
own_icon_shown() { brand_look; [ "$digest" = "$own_digest" ]; }

# The theme pills of the Appearance section, one after the other.
switch_theme() {  # light or dark
  local before
  before=$(lines_of 'appearance items:')
  click_in 'appearance items:' "theme_$1" "$menu"
  wait_for 30 sh -c "[ \"\$(jq -r .theme '$(settings_file)')\" = $1 ]" || fail "the theme $1 was not saved"
  await_new_line 'appearance items:' "$before" "the Appearance section was not built again"
  menu=$(menu_window)
}

start_program
await_toolbar

case "$scenario" in
  hints)
    desktop_shortcuts_ready
    enhance
    [ "$(hints_of 1)" = '{"translate_to":"German"}' ] || fail "the first body carries $(hints_of 1)"

    open_features
    click_switch language_translation
    wait_for 30 toast_shown "Addon disabled: Output language" || fail "no toast for the switch-off"
    [ "$(setting '[.addons.language_translation, .addons.force_enhance_language]')" = '[false,true]' ] ||
      fail "the switches are $(setting .addons)"
    close_menu
    enhance
    [ "$(hints_of 2)" = '{}' ] || fail "with only Language Lock on the body carries $(hints_of 2)"
    ;;
  panel)
    desktop_shortcuts_ready
    open_features
    open_settings_tab language_translation
    [ "$(setting_text language_translation output_language_mode)" = "Keep language" ] ||
      fail "the panel starts on $(setting_text language_translation output_language_mode)"
    [ "$(setting_text language_translation output_language_status)" = "" ] ||
      fail "the status is not empty at first: $(setting_text language_translation output_language_status)"

    # One step down from "Keep language" is "Translate".
    choose_in_dropdown language_translation output_language_mode 1
    wait_for 30 sh -c "[ \"\$(jq -c .addons_config.language_translation '$(settings_file)')\" = '{\"mode\":\"translate\",\"language\":\"English\"}' ]" ||
      fail "Translate stored $(setting .addons_config.language_translation)"
    await_setting_text language_translation output_language_mode "Translate"
    await_setting_text language_translation output_language_status "Saved."
    await_setting_text language_translation output_language_preview "Preview: output will be translated to English."

    # English, Spanish, Portuguese, French: three steps down.
    choose_in_dropdown language_translation output_language_language 3
    wait_for 30 sh -c "[ \"\$(jq -c .addons_config.language_translation '$(settings_file)')\" = '{\"mode\":\"translate\",\"language\":\"French\"}' ]" ||
      fail "French stored $(setting .addons_config.language_translation)"
    await_setting_text language_translation output_language_language "French"
    await_setting_text language_translation output_language_status "Saved."
    await_setting_text language_translation output_language_preview "Preview: output will be translated to French."

    close_menu
    enhance
    [ "$(hints_of 1)" = '{"translate_to":"French"}' ] || fail "the body carries $(hints_of 1)"
    ;;
  brand)
    brand_look
    [ "$centre" != "#FF00FF" ] || fail "the brand icon is magenta while branding is off"
    # The theme switch draws the brand icon at its own size: the program's icon as two switches
    # leave it is the picture to come back to.
    open_features
    click_in 'menu items:' nav_appearance "$menu"
    wait_for 30 grep -q '^\[DEBUG\] appearance items:' "$out" || fail "the Appearance section did not show"
    sleep 0.5
    switch_theme light
    switch_theme dark
    close_menu
    brand_look
    own_digest=$digest
    [ "$centre" != "#FF00FF" ] || fail "the brand icon is magenta while branding is off"

    open_features
    click_switch custom_brand_icon
    wait_for 30 toast_shown "Addon enabled: Custom Branding" || fail "no toast for the switch"
    wait_for 30 magenta_shown || fail "with branding on the brand icon's centre is $centre"
    [ "$digest" != "$own_digest" ] || fail "the brand icon did not change"

    # The file goes away; the theme switches twice, to light and back to dark.
    rm -f "$magenta"
    sleep 0.3
    click_in 'menu items:' nav_appearance "$menu"
    sleep 0.8
    warnings_before=$(grep -c 'WARNING\|ERROR' "$APPDATA/Quorlan/app.log")
    switch_theme light
    switch_theme dark
    close_menu
    wait_for 30 own_icon_shown || fail "after the theme switches the brand icon is not the program's (centre $centre)"
    [ -z "$(other_windows)" ] || fail "the fallback showed: $(other_windows)"
    [ "$(grep -c 'WARNING\|ERROR' "$APPDATA/Quorlan/app.log")" = "$warnings_before" ] ||
      fail "the fallback logged: $(grep 'WARNING\|ERROR' "$APPDATA/Quorlan/app.log" | tail -n 3)"
    ;;
  browse)
    brand_look
    own_digest=$digest
    open_features
    open_settings_tab custom_brand_icon
    click_setting custom_brand_icon branding_browse_dark_path
    pick_in_dialog "$magenta"
    wait_for 50 toast_shown "Saved Icon (Dark)." || fail "no toast for the pick"
    [ "$(setting .addons_config.custom_brand_icon.dark_path)" = "\"$magenta\"" ] ||
      fail "dark_path is $(setting .addons_config.custom_brand_icon.dark_path)"
    wait_for 30 magenta_shown || fail "after Browse the brand icon's centre is $centre"
    await_setting_text custom_brand_icon branding_status "Saved Icon (Dark): magenta.png"

    click_setting custom_brand_icon branding_clear_dark_path
    cleared="Cleared Icon (Dark). Reverted to Quorlan default."
    wait_for 30 toast_shown "$cleared" || fail "no toast for Clear"
    wait_for 10 own_icon_shown || fail "after Clear the brand icon is not the program's (centre $centre)"
    [ "$(setting .addons_config.custom_brand_icon.dark_path)" = '""' ] ||
      fail "dark_path is $(setting .addons_config.custom_brand_icon.dark_path)"
    [ "$(setting .addons.custom_brand_icon)" = true ] || fail "Clear changed the switch"
    await_setting_text custom_brand_icon branding_status "$cleared"

    # Browse once more sets it again.
    click_setting custom_brand_icon branding_browse_dark_path
    pick_in_dialog "$magenta"
    wait_for 50 sh -c "[ \"\$(jq -c .addons_config.custom_brand_icon.dark_path '$(settings_file)')\" = '\"$magenta\"' ]" ||
      fail "the second Browse stored $(setting .addons_config.custom_brand_icon.dark_path)"
    wait_for 30 magenta_shown || fail "after the second Browse the brand icon's centre is $centre"
    ;;
esac
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "language_brand_e2e $scenario: ok"
