#!/usr/bin/env bash
# Private MariaDB 10.11 on 127.0.0.1:53306 (runs as nobody), data in a
# temporary folder, a random password. Appends DORVANE_TEST_MARIADB_*.
set -euo pipefail
envfile=$1
port=53306
D=$(mktemp -d /tmp/dorvane-mariadb.XXXXXX)
chown nobody:nogroup "$D"
PW=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
mariadb-install-db --no-defaults --user=nobody --datadir="$D/data" --skip-test-db >"$D/install.log" 2>&1
mariadbd --no-defaults --user=nobody --datadir="$D/data" --socket="$D/sock" --port=$port \
  --bind-address=127.0.0.1 --skip-name-resolve --pid-file="$D/mariadbd.pid" --log-error="$D/error.log" \
  --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci --skip-log-bin \
  --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=0 </dev/null >"$D/stdout.log" 2>&1 &
pid=$!
cat >>"$envfile" <<ENV
export DORVANE_TEST_MARIADB_PID=$pid
export DORVANE_TEST_MARIADB_DIR='$D'
ENV
for _ in $(seq 1 300); do
  mariadb --no-defaults -S "$D/sock" -u root -e 'select 1' >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || { cat "$D/error.log" >&2; exit 1; }
  sleep 0.1
done
mariadb --no-defaults -S "$D/sock" -u root -e "CREATE USER 'dorvane'@'127.0.0.1' IDENTIFIED BY '$PW';
  GRANT ALL ON *.* TO 'dorvane'@'127.0.0.1'; CREATE DATABASE dorvane_test CHARACTER SET utf8mb4;"
cat >>"$envfile" <<ENV
export DORVANE_TEST_MARIADB_PORT=$port
export DORVANE_TEST_MARIADB_USER=dorvane
export DORVANE_TEST_MARIADB_PASSWORD='$PW'
export DORVANE_TEST_MARIADB_DATABASE=dorvane_test
export DORVANE_TEST_MARIADB_SOCKET='$D/sock'
ENV
echo "mariadb ready on 127.0.0.1:$port"
