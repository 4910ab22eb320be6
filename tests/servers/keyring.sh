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
if [ "${DORVANE_KEYRING_LOCKED:-0}" = 1 ]; then
  start='gnome-keyring-daemon --start --components=secrets >/dev/null'
else
  start='printf test-pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null'
fi
# The few variables that steer the tests themselves pass through.
keep=(PATH=/usr/bin:/bin "HOME=$home")
for v in CI TMPDIR ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!v:-}" ]; then
    keep+=("$v=${!v}")
  fi
done
status=0
env -i "${keep[@]}" dbus-run-session -- sh -c "$start && exec \"\$@\"" keyring "$@" || status=$?
exit $status
