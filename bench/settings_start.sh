#!/usr/bin/env bash
# How soon the built program reaches its main loop with a settings file that must not stop it
# (nested 200,000 and 20,000 deep, 20 MB large, a FIFO, a link to /dev/zero, a leftover
# temporary file; tests/support/bad_settings.sh), against a good file for comparison: the
# median over RUNS starts of the program's own "startup.main_loop" record (milliseconds from its
# start to the first turn of its main loop), on a private virtual display.
#
#   bench/settings_start.sh [BUILD_DIR] [RUNS]    (default build, 5; builds nothing)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
runs=${2:-5}
program="$build/bin/quorlan"
standin="$build/tools/standin-service/quorlan-standin"
[ -x "$program" ] && [ -x "$standin" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }

# shellcheck source=../tests/support/desktop.sh
source "$root/tests/support/desktop.sh"
# shellcheck source=../tests/support/bad_settings.sh
source "$root/tests/support/bad_settings.sh"

desktop_begin settings-bench
desktop_x
desktop_standin "$standin"
export VELLOQ_BACKEND_URL="$url" QUORLAN_BUILT_PROGRAM=1 QUORLAN_RELEASE_API_BASE="$url" VELLOQ_PROFILE=1
config="$APPDATA/Quorlan"

good_make() { echo '{"theme": "light"}' >"$2/settings.json"; }

for name in good "${bad_settings_cases[@]}"; do
  times=()
  for ((r = 0; r < runs; r++)); do
    rm -rf "$config" && mkdir -p "$config"
    if [ "$name" = good ]; then good_make "$name" "$config"; else bad_settings_make "$name" "$config"; fi
    "$program" >"$work/program.out" 2>&1 &
    app=$!
    wait_for 200 grep -qs 'startup.main_loop' "$config/app.log" ||
      { kill -KILL "$app"; echo "$name: no main loop within 20 s" >&2; exit 1; }
    times+=("$(sed -n 's/.*startup\.main_loop \([0-9.]*\)ms.*/\1/p' "$config/app.log" | head -n1)")
    kill -TERM "$app"
    wait "$app" 2>/dev/null
  done
  median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p")
  printf '%-14s main loop after %8s ms (median of %d: %s)\n' "$name" "$median" "$runs" "${times[*]}"
done
