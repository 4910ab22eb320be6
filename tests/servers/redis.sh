#!/usr/bin/env bash
# Private Redis 7 on 127.0.0.1:16399 with a password and an ACL user.
# Appends DORVANE_TEST_REDIS_*.
set -euo pipefail
envfile=$1
port=16399
D=$(mktemp -d /tmp/dorvane-redis.XXXXXX)
PW=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
PW2=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
(umask 077; printf 'requirepass %s\n' "$PW" >"$D/redis.conf")   # keeps the password out of ps
# The server binary is redis-check-rdb under the name redis-server.
ln -s /usr/bin/redis-check-rdb "$D/redis-server"
"$D/redis-server" "$D/redis.conf" --port $port --bind 127.0.0.1 --save '' --appendonly no \
  --dir "$D" --logfile "$D/redis.log" </dev/null >/dev/null 2>&1 &
pid=$!
cat >>"$envfile" <<ENV
export DORVANE_TEST_REDIS_PID=$pid
export DORVANE_TEST_REDIS_DIR='$D'
ENV
for _ in $(seq 1 100); do
  redis-cli -p $port PING 2>/dev/null | grep -q NOAUTH && break
  sleep 0.1
done
REDISCLI_AUTH="$PW" redis-cli -p $port ACL SETUSER tester on ">$PW2" '~*' '&*' '+@all' >/dev/null
cat >>"$envfile" <<ENV
export DORVANE_TEST_REDIS_PORT=$port
export DORVANE_TEST_REDIS_PASSWORD='$PW'
export DORVANE_TEST_REDIS_USER=tester
export DORVANE_TEST_REDIS_USER_PASSWORD='$PW2'
ENV
echo "redis ready on 127.0.0.1:$port"
