#!/usr/bin/env bash
# Scripted runs through the real executable on Qt's offscreen platform, each
# with its own data folder. Usage: scripted_runs.sh <path to dorvane> [long-values]
# (long-values runs only the exports of long values, a quick check on its own).
set -u
exe=$1
only=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY QT_SCALE_FACTOR
passed=0
failed=0
fresh_home() { rm -rf "$work/home"; mkdir -p "$work/home/config" "$work/home/data"; }
run() { # a fresh data folder unless KEEP_HOME is set
  [ -n "${KEEP_HOME:-}" ] || fresh_home
  XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" ${run_under:-} timeout 120 "$exe" "$@" >out.txt 2>err.txt
  echo $? >rc.txt
}
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $1: rc=$(cat rc.txt) stderr=[$(head -c 600 err.txt)]"; }
rc_is() { [ "$(cat rc.txt)" = "$1" ]; }
# Width, height and horizontal pixels per metre of a PNG.
png_info() {
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
w, h = struct.unpack('>II', data[16:24])
i = data.find(b'pHYs')
ppm = struct.unpack('>I', data[i + 4:i + 8])[0] if i >= 0 else 0
print(w, h, ppm)
PY
}

sqlite3 x.db "create table t(a integer, b text); insert into t values (1, 'x'), (2, null);"

# Text and bytes of every edge length of the result store, made by SQLite and
# exported to CSV: each run ends with 0 and the file holds exactly the stored
# text and the "0x" hex of the bytes' first 4096. The first long value of
# the result is the text at even steps and the bytes at odd ones.
long_values() {
  local n i=0 cols
  : >long_runs.txt
  for n in 0 1 14 15 16 16383 16384 16385 65536 262143 262144 262145 1048575 1048576 1048577 5000000; do
    if [ $((i % 2)) = 0 ]; then cols="t, b"; else cols="b, t"; fi
    rm -f "long_$n.csv"
    run x.db --sql "drop table if exists long_$n; create table long_$n as select printf('%.*c', $n, 'x') as t,
      randomblob($n) as b; select $cols from long_$n" --export-to "long_$n.csv"
    if rc_is 0; then echo "$n $cols" >>long_runs.txt; else fail "L$n"; fi
    i=$((i + 1))
  done
  /usr/bin/python3 - x.db long_runs.txt >long_check.txt <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for line in open(sys.argv[2]):
    n, cols = line.split(' ', 1)
    t, b = db.execute('select t, b from long_%s' % n).fetchone()
    fields = {'t': t.encode(), 'b': b'0x' + b[:4096].hex().upper().encode()}
    names = [c.strip() for c in cols.split(',')]
    want = b'\xef\xbb\xbf' + ','.join(names).encode() + b'\r\n' + b','.join(fields[c] for c in names) + b'\r\n'
    got = open('long_%s.csv' % n, 'rb').read()
    print('ok' if got == want else 'L%s: %d bytes, %d expected' % (n, len(got), len(want)))
PY
  while read -r line; do
    if [ "$line" = ok ]; then ok; else failed=$((failed + 1)); echo "FAIL $line"; fi
  done <long_check.txt
  if [ "$(wc -l <long_check.txt)" != "$(wc -l <long_runs.txt)" ]; then
    failed=$((failed + 1)); echo "FAIL the check of the long-value exports ended early"
  fi
}
if [ "$only" = long-values ]; then
  long_values
  echo "scripted runs: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

# The export of a result: a byte-order mark, the header and the row.
run x.db --sql "select 1 as a" --export-to o.csv
if rc_is 0 && [ "$(od -An -tx1 -N3 o.csv | tr -d ' ')" = efbbbf ] &&
   [ "$(tail -c +4 o.csv | tr -d '\r')" = $'a\n1' ]; then ok; else fail S1; fi

# A statement without a result set, with an export asked for: 11, nothing written.
rm -f o2.csv
run x.db --sql "create table u(x int)" --export-to o2.csv
if rc_is 11 && [ ! -e o2.csv ]; then ok; else fail S2; fi

# An export without SQL: nothing to export is 12 ...
rm -f o3.csv
run x.db --export-to o3.csv
if rc_is 12 && [ ! -e o3.csv ]; then ok; else fail S3; fi
# ... also when an earlier run left a file at that path, which stays as it was.
echo old >o4.csv
run x.db --export-to o4.csv
if rc_is 12 && [ "$(cat o4.csv)" = old ]; then ok; else fail S3b; fi
# A file left there is replaced by a real export: 0.
run x.db --sql "select a from t order by a" --export-to o4.csv
if rc_is 0 && [ "$(tail -c +4 o4.csv | tr -d '\r')" = $'a\n1\n2' ]; then ok; else fail S3c; fi
# A target that is no file takes the export directly: standard output (0),
# a full device (12 and the error); and a name of 238 bytes (78 Chinese
# characters and ".csv") is written like any other.
run x.db --sql "select a from t order by a" --export-to /dev/stdout
if rc_is 0 && [ "$(tail -c +4 out.txt | tr -d '\r')" = $'a\n1\n2' ]; then ok; else fail S3d; fi
run x.db --sql "select a from t order by a" --export-to /dev/full
if rc_is 12 && grep -q "No space left on device" err.txt; then ok; else fail S3e; fi
long=$(printf '\xe6\xb5\x8b%.0s' $(seq 78)).csv
run x.db --sql "select a from t order by a" --export-to "$long"
if rc_is 0 && [ "$(tail -c +4 "$long" | tr -d '\r')" = $'a\n1\n2' ]; then ok; else fail S3f; fi

# The statements start while the window comes up and the document takes
# what they did: they run once, and the export holds their result.
sqlite3 once.db "create table log(n integer);"
rm -f once.csv
run once.db --sql "insert into log values (1); select count(*) as n from log" --export-to once.csv
if rc_is 0 && [ "$(tail -c +4 once.csv | tr -d '\r')" = $'n\n1' ] &&
   [ "$(sqlite3 once.db 'select count(*) from log')" = 1 ]; then ok; else fail E1; fi

# No document: 10, and no picture.
run --screenshot nodoc.png
if rc_is 10 && [ ! -e nodoc.png ]; then ok; else fail S4; fi
run nothere.xyz --sql "select 1"
if rc_is 10; then ok; else fail S4b; fi

# The about window's picture, into a folder that does not exist yet.
run --about --screenshot shots/about.png
if rc_is 0 && [ -s shots/about.png ] && [ "$(png_info shots/about.png | cut -d' ' -f1-2)" = "560 440" ]; then ok; else fail S5; fi

# A 1000 by 700 window at 150 %: 1500 by 1050 pixels at 144 dpi (5669 per metre).
fresh_home
mkdir -p home/config/Dorvane
printf '{"WindowWidth":1000,"WindowHeight":700}' >home/config/Dorvane/settings.json
KEEP_HOME=1 QT_SCALE_FACTOR=1.5 run x.db --sql "select * from t" --screenshot main.png
if rc_is 0 && [ "$(png_info main.png)" = "1500 1050 5669" ]; then ok; else fail "S6 ($(png_info main.png 2>&1))"; fi
cp main.png "${SCREENSHOT_DIR:-/nonexistent}/scripted_main.png" 2>/dev/null

# An unwritable screenshot path (its folder would have to be a file): 1
# with the error text. Root ignores permission bits, so not a read-only folder.
echo plain >notafolder
run x.db --screenshot notafolder/s.png
if rc_is 1 && grep -q "notafolder/s.png" err.txt && [ "$(cat notafolder)" = plain ]; then ok; else fail S7; fi

# A failing statement gives 0 and is recorded in the history as failed.
run x.db --sql "select * from no_such_table"
if rc_is 0 && python3 - home/config/Dorvane/query_history_v2.json <<'PY'
import json, sys
items = json.load(open(sys.argv[1], encoding='utf-8-sig'))
assert any('no_such_table' in i['Sql'] and i['Succeeded'] is False for i in items), items
PY
then ok; else fail S8; fi

# "--exit" with a database file: the document opens, the run ends with 0.
run x.db --exit
if rc_is 0; then ok; else fail S9; fi

# Table files open as file tables, each named on the command line (a folder
# is never taken from the command line; tests/providers/file_tables covers
# whole folders): every table answers a select.
mkdir -p files
printf 'id,name\r\n1,Ann\r\n2,"Bo, Jr."\r\n' >files/people.csv
printf 'code\tqty\nA\t3\nB\t4\n' >files/stock.tsv
/usr/bin/python3 - files/sales.xlsx <<'PY'
import sys
from openpyxl import Workbook
book = Workbook()
q1 = book.active
q1.title = "Q1"
for row in (["region", "sales"], ["north", 10], ["south", 2.5]):
    q1.append(row)
q2 = book.create_sheet("Q2")
for row in (["region", "sales"], ["east", 7]):
    q2.append(row)
book.save(sys.argv[1])
PY
table_case() { # name, file, sql, expected CSV lines after the header
  rm -f f.csv
  run "$2" --sql "$3" --export-to f.csv
  if rc_is 0 && [ "$(tail -c +4 f.csv | tr -d '\r' | tail -n +2)" = "$4" ]; then ok; else fail "$1 ($(cat f.csv 2>&1))"; fi
}
table_case F1 files/people.csv "select id, name from people order by id" $'1,Ann\n2,"Bo, Jr."'
table_case F2 files/stock.tsv "select code, qty from stock order by code" $'A,3\nB,4'
table_case F3 files/sales.xlsx "select name from sqlite_master where type='table' order by name" $'sales_Q1\nsales_Q2'
table_case F4 files/sales.xlsx "select region, sales from sales_Q1 union all select region, sales from sales_Q2" $'north,10\nsouth,2.5\neast,7'

# The script read from a pipe: /dev/stdin and a process substitution.
rm -f p1.csv p2.csv
printf 'select 7 as n' | run x.db --sql-file /dev/stdin --export-to p1.csv
if rc_is 0 && [ "$(tail -c +4 p1.csv | tr -d '\r')" = $'n\n7' ]; then ok; else fail P1; fi
run x.db --sql-file <(printf 'select 8 as n') --export-to p2.csv
if rc_is 0 && [ "$(tail -c +4 p2.csv | tr -d '\r')" = $'n\n8' ]; then ok; else fail P2; fi

# Infinities in an SQL export are quoted, so the script runs: SQLite keeps
# them as text, as the file-table engine stores them.
rm -f inf.sql
run x.db --sql "select 9e999 as p, -9e999 as m, 0.5 as h, null as z" --export-to inf.sql
want=$'INSERT INTO "exported" ("p", "m", "h", "z") VALUES (\'Infinity\', \'-Infinity\', 0.5, NULL);\r'
if rc_is 0 && [ "$(cat inf.sql)" = "$want" ] &&
   [ "$(sqlite3 inf.db "create table exported(p real, m real, h real, z real);" ".read inf.sql" \
        "select typeof(p), p, typeof(m), m, typeof(h), h, typeof(z) from exported" 2>&1)" = "text|Infinity|text|-Infinity|real|0.5|null" ]
then ok; else fail "X1 ($(cat inf.sql 2>&1))"; fi


# ---- runs that did not reach their data, or exported less than asked --------
sum() { sha256sum "$1" 2>/dev/null | cut -c1-64; }
err_has() { grep -qF -- "$1" err.txt; }
# The sanitizer build cannot run under an address-space cap (its shadow
# memory alone is larger); there ASan's own allocation cap stands in for it
# where the allocation is SQLite's (malloc may return null), and the cases
# that need a failing operator new are skipped (ASan ends the process there).
asan=""
"$exe" --version | grep -q ', asan)' && asan=1
capped="prlimit --as=2000000000" # an address-space cap (default build only)
history_failed() { # sql text: true when the history holds it once, as failed
  /usr/bin/python3 - home/config/Dorvane/query_history_v2.json "$1" <<'PY'
import json, sys
items = json.load(open(sys.argv[1], encoding='utf-8-sig'))
assert [i['Succeeded'] for i in items if i['Sql'] == sys.argv[2]] == [False], items
PY
}

# A cell that could not be read (no memory for it) is the grid's "<message>",
# never an exported value: the export fails with the reason, the earlier
# file stays, the history says the run failed, and the code is 12. (Now and
# then the memory runs out a step earlier, while the row is fetched: then
# the run fails with 1 and the same reason, which is as true.)
if [ -n "$asan" ]; then
  echo "skipped M1, M2 (unreadable cells): ASan ends the process when operator new fails"
elif ! command -v prlimit >/dev/null; then
  echo "skipped M1, M2 (unreadable cells): prlimit is not installed"
else
  unread_case() { # name, sql, target
    echo "earlier export" >"$3"
    before=$(sum "$3")
    run_under=$capped run x.db --sql "$2" --export-to "$3"
    local told=0
    { rc_is 12 && err_has "could not be read: std::bad_alloc. Nothing was exported."; } ||
      { rc_is 1 && err_has "Cannot run the SQL on $work/x.db: std::bad_alloc"; } && told=1
    if [ "$told" = 1 ] && [ "$(sum "$3")" = "$before" ] && history_failed "$2" && [ -z "$(ls -A | grep '\.tmp$')" ]; then
      ok
    else
      fail "$1"
    fi
  }
  unread_case M1 "select printf('%.*c', 300000000, 'x') as x" m1.csv
  unread_case M2 "select 1 as a, zeroblob(500000000) as b" m2.xlsx
fi

# A document that never connected, or a statement that could not run for want
# of memory, ends the run with 1 and the reason on standard error (also with
# --export-to, which keeps the earlier file).
python3 - <<'PY'
import zipfile
main = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
rels = '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="t" Target="worksheets/sheet1.xml"/></Relationships>'
def book(name, workbook_head, sheet):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('xl/workbook.xml', workbook_head + '<workbook xmlns="%s" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>' % main)
        z.writestr('xl/_rels/workbook.xml.rels', rels)
        z.writestr('xl/worksheets/sheet1.xml', sheet)
book('dtd.xlsx', '<!DOCTYPE w [<!ENTITY e "x">]>', '<worksheet xmlns="%s"><sheetData/></worksheet>' % main)
# 7000 rows as wide as column XFD: more cells than a sheet may have.
book('cells.xlsx', '', '<worksheet xmlns="%s"><sheetData><row r="1"><c r="XFD1"><v>1</v></c></row>%s</sheetData></worksheet>'
     % (main, ''.join('<row r="%d"/>' % r for r in range(2, 7002))))
open('notzip.xlsx', 'wb').write(b'PK not really a workbook')
open('wide.csv', 'w').write(','.join('c%d' % i for i in range(100000)) + '\n' + ','.join('1' * 100000) + '\n')
open('text.db', 'w').write('plain text, not a database\n')
PY
open_case() { # name, file, reason on standard error
  echo "earlier export" >open.csv
  before_db=$(sum "$2")
  run "$2" --sql "select 1 as a"
  local plain_ok=0
  rc_is 1 && err_has "$3" && plain_ok=1
  run "$2" --sql "select 1 as a" --export-to open.csv
  if [ "$plain_ok" = 1 ] && rc_is 1 && err_has "$3" && [ "$(cat open.csv)" = "earlier export" ] &&
     [ "$(sum "$2")" = "$before_db" ]; then ok; else fail "$1"; fi
}
open_case O1 dtd.xlsx "a document type declaration (DOCTYPE) is not allowed"
open_case O2 cells.xlsx "a damaged file or a decompression bomb"
open_case O3 notzip.xlsx "it is not a ZIP archive"
open_case O4 wide.csv "would have 100000 columns"
open_case O5 text.db "file is not a database"
# A 900 MB blob made real and then copied: more than the cap leaves.
nomem_sql="select length(zeroblob(900000000) || x'01') as n"
if [ -n "$asan" ]; then
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:allocator_may_return_null=1:max_allocation_size_mb=300" run x.db --sql "$nomem_sql"
else
  run_under=$capped run x.db --sql "$nomem_sql"
fi
if rc_is 1 && err_has "out of memory" && history_failed "$nomem_sql"; then ok; else fail O6; fi

# An export of a result cut at the row limit says so, with the limit and the
# setting that holds it, and ends with 13; one row less is a whole result.
limit_case() { # name, rows the SQL gives, expected code
  fresh_home
  mkdir -p home/config/Dorvane
  printf '{"MaxRows":3}' >home/config/Dorvane/settings.json
  rm -f cut.csv
  KEEP_HOME=1 run x.db --sql "with recursive n(i) as (select 1 union all select i+1 from n where i < $2) select i from n" \
    --export-to cut.csv
  local want_rows=$(( $2 < 3 ? $2 : 3 ))
  if rc_is "$3" && [ "$(tail -c +4 cut.csv | tr -d '\r' | tail -n +2 | wc -l)" = "$want_rows" ]; then
    if [ "$3" = 13 ]; then
      err_has "cut at the row limit of 3 rows" && err_has "MaxRows in $work/home/config/Dorvane/settings.json" || { fail "$1"; return; }
    else
      ! err_has "row limit" || { fail "$1"; return; }
    fi
    ok
  else
    fail "$1"
  fi
}
limit_case R1 2 0
limit_case R2 3 0
limit_case R3 4 13

# The database the run opened, and a read-only file, are never replaced by an
# export or a screenshot: 12 with the reason, nothing run, every byte kept.
cp x.db keep.db
ln -f keep.db keep-link.db
echo "protected" >ro.csv
chmod 0444 ro.csv
cp files/people.csv people-copy.csv
refuse_case() { # name, opened file, option, target, reason
  local before_db before_target
  before_db=$(sum "$2")
  before_target=$(sum "$4")
  run "$2" --sql "create table added(a); select 1 as a" "$3" "$4"
  if rc_is 12 && err_has "$5" && [ "$(sum "$2")" = "$before_db" ] && [ "$(sum "$4")" = "$before_target" ] &&
     [ -z "$(ls -A | grep '\.tmp$')" ]; then ok; else fail "$1"; fi
}
refuse_case T1 keep.db --export-to keep.db "is the database this run opened"
refuse_case T2 keep.db --export-to keep-link.db "is the database this run opened"
refuse_case T3 keep.db --screenshot keep.db "is the database this run opened"
refuse_case T4 people-copy.csv --export-to people-copy.csv "is the database this run opened"
refuse_case T5 keep.db --export-to ro.csv "is read-only"
refuse_case T6 keep.db --screenshot ro.csv "is read-only"
[ -z "$(sqlite3 keep.db "select name from sqlite_master where name = 'added'")" ] && ok || fail "T1-T6 (the SQL ran)"

# A screenshot keeps the bytes of its name, as an export does.
rm -rf shotdir && mkdir shotdir
run x.db --screenshot "shotdir/s$(printf '\xff').png"
if rc_is 0 && [ -s "shotdir/s$(printf '\xff').png" ] && [ "$(ls -A shotdir | wc -l)" = 1 ]; then ok; else fail "N1 ($(ls shotdir))"; fi

# A regular file under /dev or /proc is replaced like any other file: a
# statement failing part-way keeps the earlier file whole and leaves nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/dorvane-test.XXXXXX)
  echo "earlier export" >"$shm/x.json"
  run x.db --sql "with recursive n(i) as (select 1 union all select i+1 from n where i < 20000) select case when i < 15000 then i else abs(-9223372036854775808) end as v from n" \
    --export-to "$shm/x.json"
  if rc_is 11 && [ "$(cat "$shm/x.json")" = "earlier export" ] && [ "$(ls -A "$shm")" = x.json ]; then ok; else fail "D1 ($(ls -A "$shm"))"; fi
  run x.db --sql "select a from t order by a" --export-to "$shm/x.json"
  if rc_is 0 && [ "$(tr -d '\r\n ' <"$shm/x.json")" = '[{"a":1},{"a":2}]' ] && [ "$(ls -A "$shm")" = x.json ]; then ok; else fail D2; fi
  rm -rf "$shm"
else
  echo "skipped D1, D2: /dev/shm is not writable here"
fi

# A run killed during an export leaves its temporary file named after the
# target; the next export into that folder removes it once its writer is
# gone, and keeps what is not ours or still held by a live writer.
rm -rf kill && mkdir kill
fresh_home
mkdir -p home/config/Dorvane
printf '{"MaxRows":0}' >home/config/Dorvane/settings.json
XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" "$exe" x.db \
  --sql "with recursive n(i) as (select 1 union all select i+1 from n where i < 20000000) select i, 'row ' || i as t from n" \
  --export-to kill/big.xlsx >out.txt 2>err.txt &
pid=$!
for _ in $(seq 300); do
  leftover=$(ls -A kill | grep '\.tmp$' || true)
  [ -n "$leftover" ] && break
  sleep 0.1
done
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
leftover=$(ls -A kill)
if [[ "$leftover" == .big.xlsx.dorvane-*.tmp ]]; then ok; else echo 0 >rc.txt; fail "K1 (left: $leftover)"; fi
# Aged past the grace a writer has between creating its file and locking it.
touch -d '-10 minutes' "kill/$leftover"
echo stale >kill/.dorvane-0123456789ab.tmp
touch -d '-10 minutes' kill/.dorvane-0123456789ab.tmp
echo live >kill/.o.csv.dorvane-aaaaaaaaaaaa.tmp
touch -d '-10 minutes' kill/.o.csv.dorvane-aaaaaaaaaaaa.tmp
echo mine >kill/.notes.tmp
# This shell holds the lock, as a live writer would.
exec 9<kill/.o.csv.dorvane-aaaaaaaaaaaa.tmp
flock -x 9
run x.db --sql "select 1 as a" --export-to kill/o.csv
exec 9<&-
if rc_is 0 && [ "$(ls -A kill | tr '\n' ' ')" = ".notes.tmp .o.csv.dorvane-aaaaaaaaaaaa.tmp o.csv " ]; then ok; else fail "K2 ($(ls -A kill | tr '\n' ' '))"; fi

long_values

echo "scripted runs: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
