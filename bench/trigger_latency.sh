#!/usr/bin/env bash
# Latency of one fast-mode enhancement on a private X server with openbox, mousepad and the
# stand-in service answering at once: the median time from the enhance shortcut's last key to
# the improved text in mousepad, and the part of it beyond the fixed waits of the copy and the
# paste.
#   bench/trigger_latency.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(dirname "$0")
build=${1:-"$here/../build"}
exec bash "$here/../tests/e2e/trigger_e2e.sh" bench "$build/tests/trigger_driver" \
  "$build/tools/standin-service/quorlan-standin" "${2:-11}"
