#!/usr/bin/env bash
# Start-up to toolbar visible for a signed-in user: the median over several runs of the time
# from the program's start to its toolbar being mapped at its visible opacity, on a private
# virtual display against the stand-in service. The program's own fixed delays on that road are
# the splash's minimum display (280 ms) and the quick reveal's 50 ms after the first layout;
# what lies above their sum is our overhead.
#
#   bench/toolbar_reveal.sh [RUNS]     (default 7; builds the program when needed)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
runs=${1:-7}
fixed_ms=$((280 + 50))

if [ ! -f build/build.ninja ]; then cmake --preset default >/dev/null; fi
cmake --build build --target quorlan quorlan-standin >/dev/null
program="$root/build/bin/quorlan"
standin="$root/build/tools/standin-service/quorlan-standin"

# shellcheck source=../tests/support/desktop.sh
source "$root/tests/support/desktop.sh"
desktop_begin reveal-bench
desktop_x
desktop_standin "$standin"
export VELLOQ_BACKEND_URL="$url" QUORLAN_BUILT_PROGRAM=0

times=()
for ((r = 0; r < runs; r++)); do
  rm -rf "$APPDATA" && mkdir -p "$APPDATA/Quorlan"
  cat >"$APPDATA/Quorlan/settings.json" <<JSON
{"user_token": "demo-token-0000000000000000", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 200, "y": 200}}}
JSON
  start=$(date +%s%N)
  "$program" >"$work/program.out" 2>&1 &
  app=$!
  seen=""
  for _ in $(seq 2000); do
    # Mapped and sized: the toolbar, not the 1 x 1 parked root.
    if w=$(xdotool search --all --onlyvisible --pid "$app" --name '^Quorlan$' 2>/dev/null | head -n1) && [ -n "$w" ]; then
      seen=$(date +%s%N)
      break
    fi
  done
  kill -TERM "$app"; wait "$app" 2>/dev/null || true
  [ -n "$seen" ] || { cat "$work/program.out" >&2; echo "toolbar_reveal: no toolbar in run $r" >&2; exit 1; }
  times+=($(( (seen - start) / 1000000 )))
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(sed -n "$(( (runs + 1) / 2 ))p" <<<"$sorted")
echo "runs: ${times[*]} ms"
echo "start-up to toolbar visible: median ${median} ms over $runs runs"
echo "fixed delays on the road: ${fixed_ms} ms; our overhead: $((median - fixed_ms)) ms"
