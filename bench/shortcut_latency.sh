#!/usr/bin/env bash
# Runs the shortcut latency benchmark on a private X server with a window manager.
#   bench/shortcut_latency.sh [path/to/shortcut_latency_bench]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-"$here/../build/bench/shortcut_latency_bench"}
# shellcheck source=../tests/support/desktop.sh
source "$here/../tests/support/desktop.sh"
desktop_begin shortcut-bench
desktop_x
"$bench"
