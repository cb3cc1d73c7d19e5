#!/usr/bin/env bash
# Runs the style memory benchmark with mousepad in front on a private X server with a window
# manager, in a D-Bus session of its own.
#   bench/style_index_bench.sh [path/to/style_index_bench]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-"$here/../build/bench/style_index_bench"}
# shellcheck source=../tests/support/desktop.sh
source "$here/../tests/support/desktop.sh"
desktop_begin style-bench
desktop_x
desktop_session_bus
desktop_editor "$work/doc.txt" "some text in the editor"
"$bench"
