#!/usr/bin/env bash
# Private PostgreSQL 15 on 127.0.0.1:55432, data in a temporary folder, a
# random password. Appends DORVANE_TEST_PG_* to the env file.
set -euo pipefail
envfile=$1
port=55432
bin=/usr/lib/postgresql/15/bin
D=$(mktemp -d /tmp/dorvane-pg.XXXXXX)
chown postgres:postgres "$D"
PW=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
printf '%s\n' "$PW" >"$D/pw"; chown postgres "$D/pw"; chmod 600 "$D/pw"
runuser -u postgres -- "$bin/initdb" -D "$D/data" -U postgres --pwfile="$D/pw" \
  --auth=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 >"$D/initdb.log" 2>&1
rm -f "$D/pw"
runuser -u postgres -- "$bin/pg_ctl" -D "$D/data" -l "$D/server.log" -w -t 30 \
  -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories=$D -c fsync=off" start >/dev/null
pid=$(head -1 "$D/data/postmaster.pid")
cat >>"$envfile" <<ENV
export DORVANE_TEST_PG_PORT=$port
export DORVANE_TEST_PG_USER=postgres
export DORVANE_TEST_PG_PASSWORD='$PW'
export DORVANE_TEST_PG_SOCKET_DIR='$D'
export DORVANE_TEST_PG_PID=$pid
export DORVANE_TEST_PG_DIR='$D'
export DORVANE_TEST_PG_SIGNAL=INT
ENV
PGPASSWORD=$PW "$bin/psql" -h 127.0.0.1 -p $port -U postgres -d postgres -qAt -c 'select 1' >/dev/null
echo "postgres ready on 127.0.0.1:$port"
