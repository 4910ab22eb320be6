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
echo "plain text" >text.db
run --self-test --db text.db
if grep -q '^self-test FAILED (Sqlite): .*file is not a database' out.txt && [ "$(cat rc.txt)" != 0 ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL C16: $(cat out.txt) rc=$(cat rc.txt)"
fi
mkdir dir.db
run --self-test --db dir.db;      check C17 1 out.txt "self-test FAILED (Sqlite): unable to open database file"
run --self-test --version;        check C18 0 out.txt "$version"
if [ -z "$(ls -A "$TMPDIR")" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: self-tests left files in TMPDIR"; fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
