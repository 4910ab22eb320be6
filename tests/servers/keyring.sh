#!/usr/bin/env bash
# Runs a command under a private D-Bus session with its own gnome-keyring
# (secrets component only) in a fresh HOME, unlocked with a test password.
# The environment is emptied first, so the user's own session bus and keyring
# are never touched. Everything started here ends with the command; its exit
# code is this script's.
# Usage: keyring.sh <command> [args...]
#   DORVANE_KEYRING_HOME=<dir>  use (and keep) this HOME instead of a fresh one,
#                               so several runs share one keyring
#   DORVANE_KEYRING_LOCKED=1    start the daemon without unlocking: an existing
#                               login keyring stays locked, a fresh HOME has none
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: keyring.sh <command> [args...]" >&2
  exit 64
fi
if [ -n "${DORVANE_KEYRING_HOME:-}" ]; then
  home=$DORVANE_KEYRING_HOME
else
  home=$(mktemp -d "${TMPDIR:-/tmp}/dorvane-keyring.XXXXXX")
  trap 'rm -rf "$home"' EXIT
fi
locked=${DORVANE_KEYRING_LOCKED:-0}
# Inside the session: the daemon runs in the foreground as a child of this
# shell, so it is stopped by its process id once the command ends (a daemon
# that forks away can miss the end of a short session and stay behind).
inner='
locked=$1
shift
if [ "$locked" = 1 ]; then
  gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null &
else
  gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf test-pw) >/dev/null &
fi
daemon=$!
for _ in $(seq 1 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.05
done
status=0
"$@" || status=$?
kill "$daemon" 2>/dev/null || true
wait "$daemon" 2>/dev/null || true
exit $status
'
# The few variables that steer the tests themselves pass through, with the
# test servers' settings (DORVANE_TEST_*).
keep=(PATH=/usr/bin:/bin "HOME=$home")
for v in CI TMPDIR ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS ${!DORVANE_TEST_@}; do
  if [ -n "${!v:-}" ]; then
    keep+=("$v=${!v}")
  fi
done
status=0
env -i "${keep[@]}" dbus-run-session -- bash -c "$inner" keyring "$locked" "$@" || status=$?
exit $status
