#!/usr/bin/env bash
# Private PostgreSQL 15 on 127.0.0.1:55432, data in a temporary folder, a
# random password. Appends DORVANE_TEST_PG_* to the env file.
set -euo pipefail
envfile=$1
port=$((55432 + ${DORVANE_TEST_PORT_OFFSET:-0}))
bin=/usr/lib/postgresql/15/bin
D=$(mktemp -d /tmp/dorvane-pg.XXXXXX)
trap 'rm -rf "$D"' ERR   # a server that never started leaves nothing behind
chown postgres:postgres "$D"
PW=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
printf '%s\n' "$PW" >"$D/pw"; chown postgres "$D/pw"; chmod 600 "$D/pw"
runuser -u postgres -- "$bin/initdb" -D "$D/data" -U postgres --pwfile="$D/pw" \
  --auth=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 >"$D/initdb.log" 2>&1
rm -f "$D/pw"
runuser -u postgres -- "$bin/pg_ctl" -D "$D/data" -l "$D/server.log" -w -t 30 \
  -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories=$D -c fsync=off" start >/dev/null
pid=$(head -1 "$D/data/postmaster.pid")
trap - ERR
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
# orastub: views named like the Oracle/Dameng dictionary views, so their
# catalogue queries can run through an ODBC driver against this server. The
# objects to list live in schema app, the session's current schema.
PGPASSWORD=$PW "$bin/psql" -h 127.0.0.1 -p $port -U postgres -d postgres -qAt -v ON_ERROR_STOP=1 \
  -c 'CREATE DATABASE orastub' >/dev/null
PGPASSWORD=$PW "$bin/psql" -h 127.0.0.1 -p $port -U postgres -d orastub -qAt -v ON_ERROR_STOP=1 >/dev/null <<'SQL'
CREATE SCHEMA app;
CREATE SCHEMA oracompat;
ALTER DATABASE orastub SET search_path = app, oracompat;
CREATE FUNCTION oracompat.sys_context(ns text, attr text) RETURNS text LANGUAGE sql STABLE AS
  $$ SELECT CASE WHEN upper(ns) = 'USERENV' AND upper(attr) = 'CURRENT_SCHEMA' THEN current_schema()::text END $$;
CREATE VIEW oracompat.all_tables AS
  SELECT table_schema::text AS owner, table_name::text AS table_name
  FROM information_schema.tables WHERE table_type = 'BASE TABLE';
CREATE VIEW oracompat.all_views AS
  SELECT table_schema::text AS owner, table_name::text AS view_name FROM information_schema.views;
CREATE VIEW oracompat.all_objects AS
  SELECT routine_schema::text AS owner, routine_name::text AS object_name, upper(routine_type)::text AS object_type
  FROM information_schema.routines
  UNION ALL
  SELECT table_schema::text, table_name::text, CASE table_type WHEN 'VIEW' THEN 'VIEW' ELSE 'TABLE' END
  FROM information_schema.tables;
CREATE VIEW oracompat.all_tab_columns AS
  SELECT table_schema::text AS owner, table_name::text AS table_name, column_name::text AS column_name,
         upper(data_type)::text AS data_type, character_maximum_length AS char_length,
         ordinal_position AS column_id, CASE is_nullable WHEN 'YES' THEN 'Y' ELSE 'N' END::text AS nullable,
         column_default::text AS data_default
  FROM information_schema.columns;
CREATE VIEW oracompat.all_constraints AS
  SELECT constraint_schema::text AS owner, constraint_name::text AS constraint_name,
         CASE constraint_type WHEN 'PRIMARY KEY' THEN 'P' WHEN 'FOREIGN KEY' THEN 'R' WHEN 'UNIQUE' THEN 'U' ELSE 'C' END::text
           AS constraint_type, table_name::text AS table_name
  FROM information_schema.table_constraints;
CREATE VIEW oracompat.all_cons_columns AS
  SELECT constraint_schema::text AS owner, constraint_name::text AS constraint_name, table_name::text AS table_name,
         column_name::text AS column_name, ordinal_position AS position
  FROM information_schema.key_column_usage;
CREATE TABLE app.people (id integer PRIMARY KEY, name varchar(40) NOT NULL DEFAULT 'n/a');
INSERT INTO app.people VALUES (1, 'ann'), (2, 'bob'), (3, 'cy');
CREATE TABLE app."it's" (x integer);
CREATE TABLE app."a@tb" (y integer);
CREATE VIEW app.people_v AS SELECT name FROM app.people;
CREATE FUNCTION app.people_count() RETURNS bigint LANGUAGE sql AS $$ SELECT count(*) FROM app.people $$;
SQL
echo "postgres ready on 127.0.0.1:$port"
