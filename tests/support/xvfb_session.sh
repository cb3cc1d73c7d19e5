# shellcheck shell=bash
# Sourced by the screenshot scripts, which need a display and nothing else of a run's desktop:
# the X server with openbox from desktop.sh, with its logs in a folder of their own. Sets
# DISPLAY; xvfb_stop ends both.

# shellcheck source=desktop.sh
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"

XVFB_LOGS=""

# xvfb_start [WIDTHxHEIGHTxDEPTH]
xvfb_start() {
  XVFB_LOGS=$(mktemp -d "${TMPDIR:-/tmp}/quorlan-xvfb.XXXXXX")
  x_server_start "$XVFB_LOGS" "${1:-1280x800x24}" || { echo "xvfb_session: no display" >&2; return 1; }
}

xvfb_stop() {
  x_server_stop
  [ -n "$XVFB_LOGS" ] && rm -rf "$XVFB_LOGS"
  XVFB_LOGS=""
}
