#!/usr/bin/env bash
# Scripted runs through the real executable on Qt's offscreen platform, each
# with its own data folder. Usage: scripted_runs.sh <path to dorvane> [long-values]
# (long-values runs only the exports of long values; the ASan build runs that).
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
  XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" timeout 120 "$exe" "$@" >out.txt 2>err.txt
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

long_values

echo "scripted runs: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
