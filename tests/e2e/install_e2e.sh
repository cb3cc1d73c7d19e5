#!/usr/bin/env bash
# The installed program, away from the trees it was built from: `cmake --install` of this build
# into a temporary prefix, the prefix copied to another folder and the first one removed, then
# the copy checked and started on a display of its own (Xvfb, openbox, mousepad) against the
# stand-in service with a signed-in account.
#
#   install_e2e.sh CMAKE BUILD_DIR SOURCE_DIR STANDIN
#
# Checks: the layout (program, every data file of velloq/ui, the dictionaries, the desktop entry
# and icon); that the program needs no library or search path from the build; that, run where
# the source and build trees cannot be reached (a mount namespace with both covered, when the
# system allows one), it shows its toolbar with its own icons, maps the dictionaries of the
# copied prefix and enhances mousepad's selection through the toolbar's run button.
set -uo pipefail

# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"

cmake=$1
build=$(cd "$2" && pwd -P)
source_dir=$(cd "$3" && pwd -P)
standin=$4
token=demo-token-0000000000000000
text="this sentense has a eror"
work=$(mktemp -d /tmp/quorlan-install-e2e-XXXXXX)
pids=()

cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work/appdata/Quorlan/app.log"; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }; done
  exit 1
}

# ---- install, then move ----
"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.out" 2>&1 || fail "cmake --install failed"
mkdir -p "$work/elsewhere"
cp -a "$work/prefix" "$work/elsewhere/quorlan" || fail "could not copy the prefix"
rm -rf "$work/prefix"
prefix="$work/elsewhere/quorlan"
program="$prefix/bin/quorlan"
data="$prefix/share/quorlan"

# ---- the layout ----
[ -x "$program" ] || fail "no bin/quorlan"
for rel in share/quorlan/velloq/ui/asset128px_s.ico share/quorlan/velloq/ui/icons/11_exit.png \
  share/quorlan/velloq/ui/legal_fallback/manifest.json \
  share/quorlan/dictionaries/{en,de,fr,es,it,pt}.dawg \
  share/applications/quorlan.desktop share/icons/hicolor/128x128/apps/quorlan.png; do
  [ -s "$prefix/$rel" ] || fail "the install lacks $rel"
done
# Every data file of the resource tree, unchanged.
while IFS= read -r -d '' f; do
  rel=${f#"$source_dir/src/"}
  cmp -s "$f" "$data/$rel" || fail "share/quorlan/$rel is missing or differs from the source"
done < <(find "$source_dir/src/velloq/ui" -type f ! -name '*.cpp' ! -name '*.h' -print0)
desktop="$prefix/share/applications/quorlan.desktop"
desktop-file-validate "$desktop" >"$work/desktop.out" 2>&1 || fail "desktop entry: $(cat "$work/desktop.out")"
for line in Name=Quorlan Exec=quorlan Icon=quorlan; do
  grep -qx "$line" "$desktop" || fail "desktop entry lacks $line"
done
grep -q '^Categories=.*Utility;' "$desktop" || fail "desktop entry is not in Utility"
grep -q '^Comment=.' "$desktop" || fail "desktop entry has no comment"

# ---- nothing from the build: libraries and search paths ----
! readelf -d "$program" | grep -qE '\((RPATH|RUNPATH)\)' || fail "the program carries a library search path"
ldd "$program" >"$work/ldd.out" 2>&1 || fail "ldd failed"
! grep -q 'not found' "$work/ldd.out" || fail "unresolved libraries: $(grep 'not found' "$work/ldd.out")"
! grep -qF -e "$build" -e "$source_dir" "$work/ldd.out" || fail "a library resolves from the build or source tree"

# ---- the desktop, the stand-in, the editor ----
x_server_start "$work" || fail "Xvfb with openbox did not start"
pids+=("$X_SERVER_PID" "$WM_PID")
"$standin" --host 127.0.0.1 --port 0 --control-port 0 >"$work/standin.json" 2>"$work/standin.out" &
pids+=($!)
wait_for 50 test -s "$work/standin.json" || fail "stand-in did not start"
port=$(head -n1 "$work/standin.json" | jq -r .port)
control=$(head -n1 "$work/standin.json" | jq -r .control_port)
url="http://127.0.0.1:$port"
expected=$(curl -s -H 'Content-Type: application/json' \
  -d "$(jq -nc --arg t "$text" --arg k "$token" '{token: $k, text: $t}')" "$url/enhance" | jq -r .enhanced_text)
curl -s -d '{}' "http://127.0.0.1:$control/control/reset" >/dev/null
[ -n "$expected" ] && [ "$expected" != "$text" ] || fail "the stand-in does not improve the text (gave '$expected')"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM VELLOQ_MAX_WORDS
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
printf '%s' "$text" >"$work/doc.txt"
mousepad --disable-server "$work/doc.txt" >"$work/mousepad.out" 2>&1 &
pids+=($!)
editor=$(timeout 10 xdotool search --sync --onlyvisible --name 'doc\.txt' | head -n1) || fail "mousepad did not open"
xdotool windowactivate --sync "$editor" >/dev/null 2>&1

# ---- the installed program, signed in, with the trees out of reach ----
export APPDATA="$work/appdata" LOCALAPPDATA="$work/localappdata"
export VELLOQ_BACKEND_URL="$url" QUORLAN_RELEASE_API_BASE="$url" QUORLAN_BUILT_PROGRAM=1 VELLOQ_DEBUG=1
mkdir -p "$APPDATA/Quorlan"
cat >"$APPDATA/Quorlan/settings.json" <<JSON
{"user_token": "$token", "backend_url": "$url", "mode": "fast", "theme": "dark",
 "last_login_email": "demo@quorlan.local", "pos_by_account": {"demo@quorlan.local": {"x": 400, "y": 300}}}
JSON
# A private mount namespace covers the build tree, then the source tree, with empty folders
# before the program starts (it is exec'd, so its process id is the one started here).
hide=()
if unshare --mount true 2>/dev/null; then
  hide=(unshare --mount)
elif unshare --user --map-root-user --mount true 2>/dev/null; then
  hide=(unshare --user --map-root-user --mount)
else
  echo "note: no mount namespace here; the program runs with the trees reachable" >&2
fi
cd "$work" || fail "no work folder"
if [ ${#hide[@]} -gt 0 ]; then
  "${hide[@]}" sh -c '
    probe=$1/CMakeLists.txt; shift
    for d in "$1" "$2"; do
      [ -d "$d" ] && { mount -t tmpfs -o size=64k quorlan-hidden "$d" || exit 97; }
    done
    [ ! -e "$probe" ] || exit 98
    shift 2
    exec "$@"' sh "$source_dir" "$build" "$source_dir" "$program" >"$work/program.out" 2>&1 &
else
  "$program" >"$work/program.out" 2>&1 &
fi
app_pid=$!
pids+=($app_pid)

wait_for 100 sh -c "[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^Quorlan\$' 2>/dev/null)\" ]" || {
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid"
    case $? in 97 | 98) fail "could not cover the source and build trees" ;; esac
  fi
  fail "no toolbar on screen"
}
toolbar=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quorlan$' 2>/dev/null | while read -r w; do
  xwininfo -id "$w" 2>/dev/null | grep -q 'Width: 1$' || echo "$w"; done | head -n1)
[ -n "$toolbar" ] || fail "the toolbar has no size"
sleep 3.5  # past the reveal and its failsafes
eval "$(xdotool getwindowgeometry --shell "$toolbar")"

# An item's rectangle on screen (x y w h), from the program's diagnostics.
item_rect() {
  local geometry
  geometry=$(grep '^\[DEBUG\] toolbar items:' "$work/program.out" | tail -n1 | tr ' ' '\n' | grep "^$1=" | cut -d= -f2)
  [ -n "$geometry" ] || fail "no position for $1"
  IFS=, read -r ix iy iw ih <<<"$geometry"
  echo $((X + ix)) $((Y + iy)) "$iw" "$ih"
}

# ---- the icons, read off the screen ----
# Each button shows its glyph in its own colour; a missing file would leave a grey placeholder
# square (or nothing) with none of it.
import -window root "$work/screen.png" 2>"$work/import.out" || fail "no screenshot"
for row in "close #E81123" "play #CCCCCC" "brand #FFFFFF"; do
  read -r item colour <<<"$row"
  read -r ix iy iw ih <<<"$(item_rect "$item")"
  share=$(convert "$work/screen.png" -crop "${iw}x${ih}+${ix}+${iy}" +repage -fuzz 20% \
    -transparent "$colour" -alpha extract -negate -format '%[fx:mean]' info:)
  awk -v s="$share" 'BEGIN { exit !(s >= 0.02) }' || fail "the $item icon is not drawn ($share of it is $colour)"
done
# The dictionaries the start-up preload opened are the copied prefix's.
grep -qF "$data/dictionaries/en.dawg" "/proc/$app_pid/maps" || fail "the program did not map $data/dictionaries/en.dawg"

# ---- an enhancement of mousepad's selection through the run button ----
xdotool windowactivate --sync "$editor" >/dev/null 2>&1
xdotool key --clearmodifiers ctrl+a
sleep 0.3
read -r ix iy iw ih <<<"$(item_rect play)"
xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
wait_for 100 sh -c "xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad's text did not change"
xdotool windowactivate --sync "$editor" >/dev/null 2>&1
xdotool key --clearmodifiers ctrl+s
wait_for 30 sh -c "! xdotool getwindowname $editor 2>/dev/null | grep -q '^\*'" || fail "mousepad did not save"
got=$(cat "$work/doc.txt")
[ "$got" = "$expected" ] || fail "mousepad holds '$got', expected '$expected'"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS"
