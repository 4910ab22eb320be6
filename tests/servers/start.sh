#!/usr/bin/env bash
# Starts the private test servers on 127.0.0.1 and appends their
# DORVANE_TEST_* variables to the env file.
# Usage: start.sh <env file> [server...]   (all servers by default)
# DORVANE_TEST_PORT_OFFSET moves every fixed port by that much, so a second
# set can run beside the first on one machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
envfile=$1
shift
: >>"$envfile"
servers=("$@")
if [ ${#servers[@]} -eq 0 ]; then
  servers=()
  for s in postgres mariadb redis firebird sshd; do
    [ -x "$here/$s.sh" ] && servers+=("$s")
  done
fi
for s in "${servers[@]}"; do
  echo "starting $s"
  "$here/$s.sh" "$envfile"
done
