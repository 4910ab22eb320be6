#!/usr/bin/env bash
# Stops every server recorded in the env file by its process id, waits for
# it to exit and removes its folder.
# Usage: stop.sh <env file>
set -u
envfile=$1
[ -f "$envfile" ] || exit 0
# shellcheck disable=SC1090
. "$envfile"
for var in $(compgen -v | grep -E '^DORVANE_TEST_[A-Z0-9]+_PID$' || true); do
  name=${var%_PID}
  pid=${!var}
  dirvar=${name}_DIR
  dir=${!dirvar:-}
  sigvar=${name}_SIGNAL
  sig=${!sigvar:-TERM}
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "-$sig" "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  fi
  [ -n "$dir" ] && [ -d "$dir" ] && rm -rf "$dir"
done
# The SSH test account exists only while its servers run.
if [ -n "${DORVANE_TEST_SSH_PID:-}" ] && id tunnelt >/dev/null 2>&1; then
  userdel tunnelt 2>/dev/null || true
fi
exit 0
