#!/usr/bin/env bash
# Private Firebird 3 (SuperServer) on 127.0.0.1:13050 with its own security
# database, a random SYSDBA password and an empty UTF8 test database.
# Appends DORVANE_TEST_FB_*.
set -euo pipefail
envfile=$1
port=13050
FB=/usr/lib/x86_64-linux-gnu/firebird/3.0
R=$(mktemp -d /tmp/dorvane-fb.XXXXXX)
mkdir -p "$R/lock" "$R/data"
for x in UDF firebird.msg intl lib plugins; do ln -s "$FB/$x" "$R/$x"; done
cp /var/lib/firebird/3.0/system/security3.fdb /etc/firebird/3.0/plugins.conf "$R/"
printf 'RemoteServicePort = %s\nRemoteBindAddress = 127.0.0.1\nUdfAccess = None\nServerMode = Super\n' "$port" >"$R/firebird.conf"
printf 'security.db = %s/security3.fdb\n{\n\tRemoteAccess = false\n}\n' "$R" >"$R/databases.conf"
PW=$(head -c 18 /dev/urandom | base64 | tr -dc A-Za-z0-9 | head -c 16)
# The password is set through the embedded engine, before the server runs.
echo "create or alter user SYSDBA password '$PW' using plugin Srp; commit;" |
  FIREBIRD="$R" FIREBIRD_LOCK="$R/lock" FIREBIRD_TMP="$R/lock" isql-fb -q -user SYSDBA "$R/security3.fdb"
FIREBIRD="$R" FIREBIRD_LOCK="$R/lock" FIREBIRD_TMP="$R/lock" /usr/sbin/firebird </dev/null >"$R/server.log" 2>&1 &
pid=$!
cat >>"$envfile" <<ENV
export DORVANE_TEST_FB_PID=$pid
export DORVANE_TEST_FB_DIR='$R'
ENV
for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
echo "create database 'localhost/$port:$R/data/test.fdb' user 'SYSDBA' password '$PW' default character set UTF8;" | isql-fb -q
cat >>"$envfile" <<ENV
export DORVANE_TEST_FB_PORT=$port
export DORVANE_TEST_FB_PASSWORD='$PW'
export DORVANE_TEST_FB_DATABASE='$R/data/test.fdb'
ENV
echo "firebird ready on 127.0.0.1:$port"
