#!/usr/bin/env bash
# Runs the menu opening benchmark on a private X server with a window manager, signed in against
# the stand-in service.
#   bench/menu_open.sh [path/to/menu_open_bench] [path/to/quorlan-standin]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-"$here/../build/bench/menu_open_bench"}
standin=${2:-"$here/../build/tools/standin-service/quorlan-standin"}
# shellcheck source=../tests/support/desktop.sh
source "$here/../tests/support/desktop.sh"
desktop_begin menu-open-bench
desktop_x
desktop_standin "$standin"
desktop_signed_in <<JSON
{"user_token": "demo-token-0000000000000000", "last_login_email": "demo@quorlan.local",
 "pos_by_account": {"demo@quorlan.local": {"x": 400, "y": 700}}}
JSON
"$bench"
