#!/usr/bin/env bash
# Runs the shortcut latency benchmark on a private X server (or on $DISPLAY with --here).
#   bench/shortcut_latency.sh [path/to/shortcut_latency_bench]
set -euo pipefail
bench=${1:-"$(dirname "$0")/../build/bench/shortcut_latency_bench"}
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb "$bench"
