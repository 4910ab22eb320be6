#!/usr/bin/env bash
# Console jobs through the real executable, with no display at all.
# Usage: console_jobs.sh <path to dorvane>
set -u
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" "$@" >out.txt 2>err.txt; echo $? >rc.txt; }
passed=0
failed=0
check() { # name, expected rc, file, expected exact content
  local name=$1 rc=$2 file=$3 want=$4
  local got_rc got
  got_rc=$(cat rc.txt)
  got=$(cat "$file")
  if [ "$got_rc" = "$rc" ] && [ "$got" = "$want" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name: rc=$got_rc (want $rc), $file=[$got] (want [$want])"
  fi
}

run --db;                         check C1 64 err.txt "missing value for --db"
run --self-test --db;             check C2 64 err.txt "missing value for --db"
run --create-db "";               check C3 64 err.txt "invalid path for --create-db"
run --version
version=$(cat out.txt)
if [[ "$version" =~ ^Dorvane\ 2\.0\.0(\+[0-9a-f]+)?\ \(linux-x64,\ [a-z]+\)$ ]]; then
  check C4 0 err.txt ""
else
  failed=$((failed + 1)); echo "FAIL C4: version line [$version]"
fi
run --create-db d/new.db;         check C5 0 out.txt "created Sqlite: $work/d/new.db"
if [ "$(stat -c %s d/new.db)" = 4096 ] && [ "$(head -c 15 d/new.db)" = "SQLite format 3" ] &&
   [ "$(sqlite3 d/new.db 'pragma user_version; select count(*) from sqlite_master')" = $'0\n0' ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL C5: d/new.db is not an empty SQLite database"
fi
run --version --create-db n2.db;  check C6 0 out.txt "created Sqlite: $work/n2.db"
run --create-db a.txt;            check C7 1 out.txt "create-db FAILED: Cannot create a database with extension .txt on this platform."
run --create-db noext;            check C8 1 out.txt "create-db FAILED: Cannot create a database with extension  on this platform."
run --create-db a.csv;            check C9 1 out.txt "create-db FAILED: Cannot create a database with extension .csv on this platform."
before=$(sha256sum d/new.db)
run --create-db d/new.db;         check C10 1 out.txt "create-db FAILED: File already exists: $work/d/new.db"
if [ "$(sha256sum d/new.db)" = "$before" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL C10: file changed"; fi
run --create-db X.DB;             check C11 0 out.txt "created Sqlite: $work/X.DB"
run --sql-file missing.sql
if [ "$(cat rc.txt)" = 64 ] && grep -q "^cannot read --sql-file missing.sql" err.txt; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL C21: $(cat err.txt)"
fi
[ ! -e a.txt ] && [ ! -e noext ] && [ ! -e a.csv ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL: refused files were created"; }

# Self-tests. TMPDIR is private so the clean-up can be checked.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
run --self-test;                  check C12 0 out.txt "self-test OK: rows=1000 csvLines=1001 $version"
if [ -z "$(ls -A "$TMPDIR")" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL C12: TMPDIR not empty"; fi
run --create-db st.db
run --self-test --db st.db
if [[ "$(cat out.txt)" == "self-test OK (Sqlite, 3."*"): rows=3 csvLines=4 $version" ]] &&
   [ "$(cat rc.txt)" = 0 ] && [ -z "$(sqlite3 st.db "select name from sqlite_master where name like 'st_%'")" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL C13: $(cat out.txt) rc=$(cat rc.txt)"
fi
run --self-test --db x.sdf;       check C14 4 out.txt "self-test FAILED: no SqlCe provider on this platform"
[ ! -e x.sdf ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL C14: x.sdf created"; }
run --self-test --db x.accdb;     check C15 4 out.txt "self-test FAILED: no Access provider on this platform"
# The embedded EffiProz engine has no client on this platform: not opened as SQLite either.
run --self-test --db x.efz;       check C15b 4 out.txt "self-test FAILED: no EffiProz provider on this platform"
[ ! -e x.efz ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL C15b: x.efz created"; }
# A file the engine refuses fails like the script's first statement: 2.
echo "plain text" >text.db
run --self-test --db text.db;     check C16 2 out.txt "self-test FAILED (Sqlite): file is not a database"
[ "$(cat text.db)" = "plain text" ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL C16: text.db changed"; }
mkdir dir.db
run --self-test --db dir.db;      check C17 1 out.txt "self-test FAILED (Sqlite): unable to open database file"
run --self-test --version;        check C18 0 out.txt "$version"
if [ -z "$(ls -A "$TMPDIR")" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: self-tests left files in TMPDIR"; fi

# A file named by --db is opened, never created: a missing one is an error
# that names it.
run --self-test --db typo.db;     check C22 1 out.txt "self-test FAILED (Sqlite): The database file does not exist: $work/typo.db"
[ ! -e typo.db ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL C22: typo.db created"; }

# Standard output that cannot be written ends a console job with 1 and says so.
full_case() { # name, arguments...
  local name=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" "$@" >/dev/full 2>err.txt
  echo $? >rc.txt
  check "$name" 1 err.txt "Cannot write to standard output: No space left on device"
}
full_case W1 --version
full_case W2 --create-db full.db
full_case W3 --create-db full.db

# An unusable temporary folder (missing, or a file) is a message and 1, not
# an abort; with --db the database is not touched.
touch plainfile
sqlite3 tmpcheck.db "create table keep(a)"
tmp_case() { # name, TMPDIR, expected reason, arguments...
  local name=$1 tmp=$2 reason=$3
  shift 3
  TMPDIR=$tmp run "$@"
  local prefix="self-test FAILED: "
  [ "$1 ${2:-}" = "--self-test --db" ] && prefix="self-test FAILED (Sqlite): "
  check "$name" 1 out.txt "${prefix}The temporary folder $tmp (TMPDIR) cannot be used: $reason. Point TMPDIR at an existing folder."
}
tmp_case T1 /missing "No such file or directory" --self-test
tmp_case T2 "$work/plainfile" "Not a directory" --self-test
tmp_case T3 /missing "No such file or directory" --self-test --db tmpcheck.db
tmp_case T4 "$work/plainfile" "Not a directory" --self-test --db tmpcheck.db
[ "$(sqlite3 tmpcheck.db "select group_concat(name) from sqlite_master")" = keep ] &&
  passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL T3/T4: tmpcheck.db changed"; }

# --sql-file reads pipes and /dev/stdin; a folder and more than 64 MiB are
# command-line errors. --version shows that the file was read and accepted.
sql_file_case() { # name, expected rc, expected stderr prefix (empty: stderr empty), arguments...
  local name=$1 rc=$2 want=$3
  shift 3
  run "$@" --version
  local err_ok=1
  if [ -z "$want" ]; then [ ! -s err.txt ] || err_ok=0; else grep -qF -- "$want" err.txt || err_ok=0; fi
  if [ "$(cat rc.txt)" = "$rc" ] && [ "$err_ok" = 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); echo "FAIL $name: rc=$(cat rc.txt) stderr=[$(cat err.txt)]"
  fi
}
mkdir -p sqldir
truncate -s 65M big.sql
echo "select 1" | sql_file_case Q1 0 "" --sql-file /dev/stdin
sql_file_case Q2 0 "" --sql-file <(echo "select 1")
sql_file_case Q3 64 "cannot read --sql-file sqldir: Is a folder, not a file: $work/sqldir" --sql-file sqldir
sql_file_case Q4 64 "cannot read --sql-file big.sql: The file is larger than 64 MiB: $work/big.sql" --sql-file big.sql
head -c 70000000 /dev/zero | sql_file_case Q5 64 "cannot read --sql-file /dev/stdin: The file is larger than 64 MiB: /dev/stdin" --sql-file /dev/stdin
rm -f big.sql

# A windowed start without a display says so and how to run without one,
# and writes nothing into the data folder.
no_display_case() { # name, expected reason, environment...
  local name=$1 reason=$2
  shift 2
  rm -rf cfg
  mkdir cfg
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$work/cfg" "$@" timeout 60 "$exe" st.db --exit \
    >out.txt 2>err.txt
  echo $? >rc.txt
  if [ "$(cat rc.txt)" = 1 ] && [ "$(tail -n 1 err.txt)" = "$reason To run without a window, set QT_QPA_PLATFORM=offscreen (for example QT_QPA_PLATFORM=offscreen dorvane file.db --exit)." ] &&
     [ -z "$(ls -A cfg)" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); echo "FAIL $name: rc=$(cat rc.txt) stderr=[$(cat err.txt)] cfg=[$(ls -A cfg)]"
  fi
}
no_display_case D1 "No display found: neither DISPLAY nor WAYLAND_DISPLAY is set."
no_display_case D2 "No display found: cannot connect to the display DISPLAY=:97." DISPLAY=:97
rm -rf cfg; mkdir cfg
env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$work/cfg" QT_QPA_PLATFORM=nosuchplatform timeout 60 "$exe" st.db --exit >out.txt 2>err.txt
echo $? >rc.txt
if [ "$(cat rc.txt)" = 1 ] && tail -n 1 err.txt | grep -q "^Cannot start the window system QT_QPA_PLATFORM=nosuchplatform: "; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL D3: rc=$(cat rc.txt) stderr=[$(cat err.txt)]"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
