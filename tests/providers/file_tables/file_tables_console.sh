#!/usr/bin/env bash
# File tables from the console: a folder of CSV, TSV, TXT and a two-sheet
# workbook answers a select on each table (through the probe, which opens a
# session as the program does), and the program's own "--self-test --db"
# runs on a CSV file and a workbook, and names a bad workbook.
# Usage: file_tables_console.sh <dorvane_file_tables_probe> [<dorvane>]
set -u
probe=$1
exe=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
expect() { # name, expected rc, expected output, command...
  local name=$1 rc=$2 want=$3
  shift 3
  local got got_rc
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" 2>&1)
  got_rc=$?
  if [ "$got_rc" = "$rc" ] && [ "$got" = "$want" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s: rc=%s (want %s)\n--- got\n%s\n--- want\n%s\n' "$name" "$got_rc" "$rc" "$got" "$want"
  fi
}

# A workbook with two sheets, written with Python's zipfile (no spreadsheet
# library): Q1 and Q2, inline strings and numbers.
workbook() { # path
  /usr/bin/python3 - "$1" <<'PY'
import sys, zipfile
main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
def sheet(rows):
    xml = '<worksheet xmlns="%s"><sheetData>' % main
    for r, cells in enumerate(rows, 1):
        xml += '<row r="%d">' % r
        for c, v in enumerate(cells):
            ref = "%s%d" % (chr(65 + c), r)
            if isinstance(v, str):
                xml += '<c r="%s" t="inlineStr"><is><t>%s</t></is></c>' % (ref, v)
            else:
                xml += '<c r="%s"><v>%s</v></c>' % (ref, v)
        xml += '</row>'
    return xml + '</sheetData></worksheet>'
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("xl/workbook.xml", '<workbook xmlns="%s" xmlns:r="%s"><sheets>'
               '<sheet name="Q1" sheetId="1" r:id="rId1"/><sheet name="Q2" sheetId="2" r:id="rId2"/>'
               '</sheets></workbook>' % (main, rel))
    z.writestr("xl/_rels/workbook.xml.rels",
               '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/a.xml"/>'
               '<Relationship Id="rId2" Type="%s/worksheet" Target="/xl/worksheets/b.xml"/>'
               '</Relationships>' % (rel, rel))
    z.writestr("xl/worksheets/a.xml", sheet([["region", "sales"], ["north", 10], ["south", 2.5]]))
    z.writestr("xl/worksheets/b.xml", sheet([["region", "sales"], ["east", 7]]))
PY
}

d="$work/files"
mkdir -p "$d"
printf 'id,name\r\n1,Ann\r\n2,"Bo, Jr."\r\n' >"$d/people.csv"
printf 'code\tqty\nA\t3\nB\t4\n' >"$d/stock.tsv"
printf 'k;v\nx;1.5\n' >"$d/notes.txt"
printf 'ignored\n' >"$d/readme.md"
workbook "$d/sales.xlsx"

expect F1 0 $'notes\npeople\nsales_Q1\nsales_Q2\nstock' \
  "$probe" "$d" "select name from sqlite_master where type='table' order by name"
expect F2 0 $'1\tAnn\n2\tBo, Jr.' "$probe" "$d" "select id, name from people order by id"
expect F3 0 $'A\t3\nB\t4' "$probe" "$d" "select code, qty from stock order by code"
expect F4 0 $'x\t1.5' "$probe" "$d" "select k, v from notes"
expect F5 0 $'north\t10\nsouth\t2.5\neast\t7' "$probe" "$d" \
  "select region, sales from sales_Q1; select region, sales from sales_Q2"
expect F6 0 $'INTEGER\tTEXT\tINTEGER\tREAL\tREAL' "$probe" "$d" \
  "select (select type from pragma_table_info('people') where name='id'),
          (select type from pragma_table_info('stock') where name='code'),
          (select type from pragma_table_info('stock') where name='qty'),
          (select type from pragma_table_info('notes') where name='v'),
          (select type from pragma_table_info('sales_Q1') where name='sales')"

printf 'not a zip' >"$d/~\$lock.xlsx"
expect F7 1 "open failed: Cannot read workbook $d/~\$lock.xlsx: it is not a ZIP archive, or the archive is truncated." \
  "$probe" "$d" "select 1"
rm "$d/~\$lock.xlsx"
expect F8 1 "open failed: File not found: $work/none" "$probe" "$work/none" "select 1"

if [ -n "$exe" ]; then
  export TMPDIR="$work/tmp"
  mkdir -p "$TMPDIR"
  version=$("$exe" --version)
  expect S1 0 "self-test OK (FileTables, $(sqlite3 --version | cut -d' ' -f1)): rows=3 csvLines=4 $version" \
    "$exe" --self-test --db "$d/people.csv"
  expect S2 0 "self-test OK (FileTables, $(sqlite3 --version | cut -d' ' -f1)): rows=3 csvLines=4 $version" \
    "$exe" --self-test --db "$d/sales.xlsx"
  printf '<?xml version="1.0"?><!DOCTYPE x><x/>' >"$work/doc.xml"
  (cd "$work" && /usr/bin/python3 -c "import zipfile; zipfile.ZipFile('dtd.xlsx','w').write('doc.xml','xl/workbook.xml')")
  expect S3 1 "self-test FAILED (FileTables): Cannot read workbook $work/dtd.xlsx, part xl/workbook.xml: a document type declaration (DOCTYPE) is not allowed." \
    "$exe" --self-test --db "$work/dtd.xlsx"
  [ -z "$(ls -A "$TMPDIR")" ] && passed=$((passed + 1)) || { failed=$((failed + 1)); echo "FAIL: self-tests left files"; }
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
