#!/usr/bin/env bash
# Runs the typing trigger benchmark on a private X server with a window manager: how long a
# passed Enter stays frozen under the suppressing hook, and the handler's cost per ordinary key.
#   bench/inline_trigger_latency.sh [path/to/inline_trigger_bench] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-"$here/../build/bench/inline_trigger_bench"}
# shellcheck source=../tests/support/desktop.sh
source "$here/../tests/support/desktop.sh"
desktop_begin inline-trigger-bench
desktop_x
"$bench" "${2:-200}"
