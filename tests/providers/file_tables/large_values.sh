#!/usr/bin/env bash
# Values past what a table cell can hold (1,000,000,000 bytes): a CSV field,
# a workbook's shared string and an inline cell of 1.1 GB each are refused
# through the real engine in bounded time and memory, with the file, row and
# column named. Every run is capped (prlimit --as) so a regression fails
# here instead of taking the machine; a 300 MB value still loads.
# Usage: large_values.sh <dorvane_file_tables_probe> <scratch folder>
set -u
probe=$1
work=$2/large-values
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
command -v prlimit >/dev/null || { echo "skipped: prlimit is not installed"; exit 77; }
failed=0
python3 - <<'PY'
import zipfile
def fill(f, byte, n):
    chunk = byte * (1 << 24)
    while n > 0:
        k = min(n, len(chunk)); f.write(chunk[:k]); n -= k
with open('big.csv', 'wb') as f:
    f.write(b'a,b\n1,'); fill(f, b'x', 1_100_000_000); f.write(b'\n')
with open('mid.csv', 'wb') as f:
    f.write(b'a,b\n1,'); fill(f, b'y', 300_000_000); f.write(b'\n')
main = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
def workbook(name, sheet_cell, shared):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr('xl/workbook.xml', '<workbook xmlns="%s" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>' % main)
        z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="t" Target="worksheets/sheet1.xml"/></Relationships>')
        with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as f:
            f.write(('<worksheet xmlns="%s"><sheetData><row r="4">' % main).encode())
            if sheet_cell:
                f.write(b'<c r="C4" t="inlineStr"><is><t>'); fill(f, b'w', 1_100_000_000); f.write(b'</t></is></c>')
            else:
                f.write(b'<c r="C4" t="s"><v>0</v></c>')
            f.write(b'</row></sheetData></worksheet>')
        if shared:
            with z.open('xl/sharedStrings.xml', 'w', force_zip64=True) as f:
                f.write(('<sst xmlns="%s"><si><t>' % main).encode()); fill(f, b'z', 1_100_000_000); f.write(b'</t></si></sst>')
workbook('shared.xlsx', False, True)
workbook('inline.xlsx', True, False)
PY
check() { # file, text the refusal must hold
  local start end
  start=$(date +%s)
  out=$(prlimit --as=4000000000 timeout 60 "$probe" "$1" "select 1" 2>&1)
  rc=$?
  end=$(date +%s)
  if [ "$rc" = 1 ] && [[ "$out" == *"$1"* ]] && [[ "$out" == *"$2: the value is longer than 1,000,000,000 bytes"* ]] &&
     [ $((end - start)) -le 30 ]; then
    echo "ok: $1 refused in $((end - start)) s"
  else
    echo "FAIL $1: rc=$rc after $((end - start)) s: $out"; failed=1
  fi
}
check big.csv "row 2, column 2"
check shared.xlsx "shared string 0 (counted from 0)"
check inline.xlsx "row 4, column C"
out=$(prlimit --as=4000000000 timeout 60 "$probe" mid.csv "select a, length(b) from mid" 2>&1)
if [ "$out" = $'1\t300000000' ]; then echo "ok: a 300 MB value loads"; else echo "FAIL mid.csv: $out"; failed=1; fi
exit $failed
