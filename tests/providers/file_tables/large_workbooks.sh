#!/usr/bin/env bash
# Workbooks of a few megabytes that unpack to gigabytes of one-cell rows are
# refused through the real engine within seconds, before their rows take the
# machine's memory; a large sheet within the limits still loads whole. Every run is capped (prlimit --as) so
# a regression fails here instead of taking the machine; each run prints its
# time and peak resident size.
# Usage: large_workbooks.sh <dorvane_file_tables_probe> <scratch folder>
set -u
probe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$2/large-workbooks
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
command -v prlimit >/dev/null || { echo "skipped: prlimit is not installed"; exit 77; }
cap=3000000000
failed=0

make() { # file, arguments of repeated_workbook.py
  local file=$1
  shift
  python3 "$here/repeated_workbook.py" "$file" "$@" || { echo "FAIL: cannot write $file"; exit 1; }
}
# Runs the probe on a file under the cap; sets out, rc, seconds and peak_mb.
run() { # file, sql
  local report
  report=$(python3 - "$cap" "$probe" "$1" "$2" <<'PY'
import resource, subprocess, sys, time
cap, probe, path, sql = sys.argv[1:]
start = time.monotonic()
p = subprocess.run(["prlimit", "--as=" + cap, "timeout", "120", probe, path, sql],
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
seconds = time.monotonic() - start
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
print("%d %.1f %d" % (p.returncode, seconds, peak_mb))
sys.stdout.write(p.stdout)
PY
)
  read -r rc seconds peak_mb <<<"$(head -n 1 <<<"$report")"
  out=$(tail -n +2 <<<"$report")
}
refused() { # name, file, text the refusal must hold
  run "$2" "select 1"
  if [ "$rc" = 1 ] && [[ "$out" == *"$2"* ]] && [[ "$out" == *"$3"* ]]; then
    echo "ok: $1 refused in $seconds s at $peak_mb MB peak"
  else
    echo "FAIL $1: rc=$rc after $seconds s at $peak_mb MB peak: $out"
    failed=1
  fi
}

row='<row><c><v>1</v></c></row>'
make rows2g.xlsx --sheet S "$row" 1.9G
make rows4g.xlsx --sheet S "$row" 4G
echo "files: $(du -h rows2g.xlsx rows4g.xlsx | tr '\t\n' ' ,')"
rows="more than 1,048,576 rows, the most a worksheet can have"
refused "1.9 GiB of one-cell rows" rows2g.xlsx "$rows"
refused "4 GiB of one-cell rows" rows4g.xlsx "$rows"

# A sheet within the limits loads whole, its rows given back as they go into
# the table (a page given back too early would read as zeros).
cells='<row>'
for i in 1 2 3 4 5 6 7 8 9 10; do cells+="<c><v>$((i * 1234567))</v></c>"; done
cells+='</row>'
make wide.xlsx --sheet S "$cells" 100M
run wide.xlsx "select count(*), sum(\"1234567\"), (select page_count * page_size from pragma_page_count(), pragma_page_size()) from S"
read -r count sum db_bytes <<<"$out"
rows=$((100 * 1024 * 1024 / ${#cells} - 1))
if [ "$rc" = 0 ] && [ "$count" = "$rows" ] && [ "$sum" = "$((rows * 1234567))" ]; then
  echo "ok: 100 MiB of ten-cell rows loaded ($count rows, $((db_bytes / 1048576)) MB of database) in $seconds s at $peak_mb MB peak"
else
  echo "FAIL 100 MiB of ten-cell rows: rc=$rc after $seconds s at $peak_mb MB peak: $out (want $rows rows)"
  failed=1
fi
exit $failed
