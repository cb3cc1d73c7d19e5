#!/usr/bin/env bash
# Runs the keyring tests against a real Secret Service: for each suite a private session bus
# (dbus-run-session) with gnome-keyring-daemon on it, its login keyring created and unlocked in
# a throw-away home, no display (so no unlock prompt can show), and the bus handed to the test
# through QUORLAN_TEST_SESSION_BUS. The suite without a service runs with no bus at all.
#
#   keyring_session.sh TEST_PROGRAM
set -uo pipefail

program=$1

if [ "${2:-}" = "--inside" ]; then
  filter=$3
  home=$(mktemp -d "${TMPDIR:-/tmp}/quorlan-keyring-XXXXXX")
  trap 'kill "$daemon" 2>/dev/null; wait 2>/dev/null; rm -rf "$home"' EXIT
  export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP
  gnome-keyring-daemon --foreground --unlock --components=secrets <<<'keyring-test-password' \
    >"$home/daemon.out" 2>&1 &
  daemon=$!
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true' && break
    sleep 0.05
  done
  QUORLAN_TEST_SESSION_BUS=$DBUS_SESSION_BUS_ADDRESS "$program" --gtest_filter="$filter"
  exit $?
fi

status=0
for suite in RealKeyring LockedKeyring; do
  dbus-run-session -- bash "$0" "$program" --inside "$suite.*" || status=1
done
# No session bus: the test's environment points the bus at an address where nothing listens.
(unset DBUS_SESSION_BUS_ADDRESS QUORLAN_TEST_SESSION_BUS; "$program" --gtest_filter='NoKeyringService.*') || status=1
exit $status
