#!/usr/bin/env bash
# The real executable over a damaged data folder, on Qt's offscreen platform,
# each case in a fresh data folder, every run bounded by a time-out:
#  - a log that cannot be written: the program starts and says so once;
#  - settings, secrets or history that are not valid JSON or not UTF-8: the
#    run works, and each file's bytes are kept aside under
#    "<name>.damaged-<time>";
#  - a connection list that is not valid JSON or not UTF-8, or a folder, a
#    named pipe or a link loop in place of a data file: the scripted run
#    stops with a line naming the file, and the data folder stays byte for
#    byte as it was;
#  - a full data folder (root only: a 64 KiB tmpfs): a run whose history
#    item and settings cannot be saved says so and ends with 1;
#  - two and four instances at once, 20 runs each: every profile and every
#    history item that a run saved is kept, and no run fails; four first
#    starts at once on a 1.x folder import its connections once, and four
#    runs opening one new database file at once make one profile for it.
# Usage: data_folder_faults.sh <path to dorvane>
set -u
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
passed=0
failed=0
data="$work/home/config/Dorvane"
fresh_home() { rm -rf "$work/home"; mkdir -p "$data" "$work/home/data"; }
run() {
  XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" timeout 60 "$exe" "$@" >out.txt 2>err.txt
  echo $? >rc.txt
}
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $1: rc=$(cat rc.txt) stderr=[$(head -c 800 err.txt)]"; }
rc_is() { [ "$(cat rc.txt)" = "$1" ]; }
# Every entry of the data folder with its type and, for files, its bytes' hash.
state() {
  (cd "$data" && find . -mindepth 1 -not -path './logs*' -printf '%p %y %l\n' | sort |
     while read -r p t l; do
       if [ "$t" = f ]; then echo "$p f $(sha256sum <"$p" | cut -c1-16)"; else echo "$p $t $l"; fi
     done)
}
sqlite3 x.db "create table t(a integer); insert into t values (1);"

# 1. A log that cannot be written: a file where the folder "logs" goes.
fresh_home
echo "not a folder" >"$data/logs"
run x.db --sql "select a from t" --exit
if rc_is 0 && [ "$(grep -c 'log' err.txt)" = 1 ] && grep -q 'goes on without writing its log' err.txt; then ok; else fail L1; fi
# ... and a day's log file that belongs to another user (after a run under
# sudo): the program runs as that other user here, since root writes anywhere.
if command -v setpriv >/dev/null && [ "$(id -u)" = 0 ]; then
  fresh_home
  mkdir -p "$data/logs"
  touch "$data/logs/dorvane-$(date +%Y%m%d).log"
  chown -R 65534:65534 "$work/home"
  chown 0:0 "$data/logs" "$data/logs/dorvane-$(date +%Y%m%d).log"
  chmod 755 "$data/logs"
  chmod 644 "$data/logs/dorvane-$(date +%Y%m%d).log"
  chmod 755 "$work"
  XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" HOME="$work/home" timeout 60 \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$exe" --sql "select 1" --exit >out.txt 2>err.txt
  echo $? >rc.txt
  # --exit without a database: the run ends with 10 (no document), not with an abort.
  if rc_is 10 && [ "$(grep -c 'Cannot write the log file' err.txt)" = 1 ] && ! grep -q terminate err.txt; then ok; else fail L2; fi
fi

# 2. Damaged settings, secrets and history: the run works; the bytes are kept aside.
for name in settings.json secrets.json query_history_v2.json; do
  case $name in # one value of the wrong type
    settings.json) wrong='{"MaxRows": "5", "Theme": "Dark", "Language": "zh-CN"}' ;;
    secrets.json) wrong='{"conn/a/password": "AQID", "conn/b/password": 5}' ;;
    *) wrong='[{"Sql": "SELECT 1", "Succeeded": "yes"}]' ;;
  esac
  case $name in # a value that is not UTF-8 (a rewrite would make it U+FFFD)
    settings.json) bad_utf8=$'{"Theme": "Da\xffrk"}' ;;
    secrets.json) bad_utf8=$'{"conn/a/password": "AQ\xffID"}' ;;
    *) bad_utf8=$'[{"Sql": "SELECT \xff1", "Succeeded": true}]' ;;
  esac
  for bytes in "$wrong" 'garbage' '[{"Sql": "SELECT 1"' '' "$bad_utf8"; do
    fresh_home
    printf '%s' "$bytes" >"$data/$name"
    before=$(sha256sum <"$data/$name")
    run x.db --sql "select a from t" --exit
    aside=$(ls "$data" | grep -c "^$name\.damaged-")
    kept=$(cat "$data/$name".damaged-* 2>/dev/null | sha256sum)
    if rc_is 0 && [ "$aside" = 1 ] && [ "$kept" = "$before" ] && grep -q "$name could not be read" err.txt &&
       grep -q "moved to $data/$name.damaged-" err.txt; then ok; else fail "D $name [$bytes]"; fi
  done
done

# 3. What stops the start: the file and what is wrong are named, nothing changes.
stop_case() { # label, then a command that damages the data folder
  local label=$1 file=$2
  shift 2
  fresh_home
  printf '{"Theme": "Dark", "LegacyImportDone": true}' >"$data/settings.json"
  printf '[{"Id": "0123456789abcdef0123456789abcdef", "Name": "kept", "Kind": "Sqlite"}]' >"$data/connections.json"
  printf '{}' >"$data/secrets.json"
  "$@"
  local before
  before=$(state)
  run x.db --sql "select a from t" --exit
  if rc_is 1 && grep -q "^$data/$file cannot be read: " err.txt && [ "$(state)" = "$before" ]; then ok; else
    fail "$label"; echo "  before: $before"; echo "  after:  $(state)"; fi
}
stop_case C1 connections.json sh -c "printf '[{\"Name\": 5' >'$data/connections.json'"
stop_case C2 connections.json sh -c "printf '{\"Port\": \"x\"}' >'$data/connections.json'"
stop_case C3 connections.json sh -c "printf '[{\"Name\": \"k\\377\"}]' >'$data/connections.json'"
for name in settings.json connections.json secrets.json query_history_v2.json; do
  stop_case "folder $name" "$name" sh -c "rm -f '$data/$name'; mkdir '$data/$name'"
  stop_case "loop $name" "$name" sh -c "rm -f '$data/$name'; ln -s '$data/$name' '$data/$name'"
  stop_case "fifo $name" "$name" sh -c "rm -f '$data/$name'; mkfifo '$data/$name'"
done
grep -q "named pipe" err.txt && ok || fail "fifo message"

# 4. Two and four instances on one data folder, 20 runs each, each run opening
# a database file of its own (which saves a profile for it) and running one
# statement (which saves a history item).
for n in 2 4; do
  fresh_home
  printf '{"LegacyImportDone": true}' >"$data/settings.json"
  rm -rf dbs && mkdir dbs
  for i in $(seq 1 $n); do for j in $(seq 1 20); do cp x.db "dbs/$i-$j.db"; done; done
  for i in $(seq 1 $n); do
    (for j in $(seq 1 20); do
       XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" timeout 60 \
         "$exe" "dbs/$i-$j.db" --sql "select $i * 100 + $j" --exit >/dev/null 2>>"err-$i.txt" || echo "run $i-$j: $?"
     done) >"fails-$i.txt" &
  done
  wait
  failures=$(cat fails-*.txt | wc -l)
  profiles=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))))" "$data/connections.json")
  items=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))))" "$data/query_history_v2.json")
  echo 0 >rc.txt
  if [ "$failures" = 0 ] && [ "$profiles" = $((n * 20)) ] && [ "$items" = $((n * 20)) ]; then ok; else
    fail "instances $n: $failures failed runs, $profiles profiles, $items history items of $((n * 20))"
    cat fails-*.txt err-*.txt | head -5; fi
  rm -f fails-*.txt err-*.txt
done

# 4b. Four first starts at once on a folder the 1.x versions left: one
# import of its three connections. Four runs opening one new database file
# at once: one profile for it.
fresh_home
printf '[%s,%s,%s]' '{"MyLoginInfo":{"$type":"Old.LoginInfo_SQLite, Old","DbFile":"/old/a.db"}}' \
  '{"MyLoginInfo":{"$type":"Old.LoginInfo_SQLite, Old","DbFile":"/old/b.db"}}' \
  '{"MyLoginInfo":{"$type":"Old.LoginInfo_SQLite, Old","DbFile":"/old/c.db"}}' >"$data/conn_cache.json"
cp x.db shared.db
for i in 1 2 3 4; do
  XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" timeout 60 \
    "$exe" shared.db --sql "select $i" --exit >/dev/null 2>"err-$i.txt" &
done
wait
count() { python3 -c "import json,sys; print(sum(1 for p in json.load(open(sys.argv[1])) if p.get('FilePath','').endswith(sys.argv[2])))" "$data/connections.json" "$1"; }
echo 0 >rc.txt
if [ "$(count /old/a.db)" = 1 ] && [ "$(count /old/c.db)" = 1 ] && [ "$(count /shared.db)" = 1 ]; then ok; else
  fail "first starts: $(count /old/a.db) imports, $(count /shared.db) profiles for the shared file"; cat err-*.txt | head -5; fi
rm -f err-*.txt shared.db

# 4c. A full data folder (where a tmpfs can be mounted): the history item and
# the settings of the run cannot be written; the run says so and ends with 1.
fresh_home
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64k,mode=0700 tmpfs "$data" 2>/dev/null; then
  run x.db --exit
  head -c 100000 /dev/zero >"$data/filler" 2>/dev/null
  run x.db --sql "select a from t"
  if rc_is 1 && grep -q "Not saved: " err.txt && grep -q "No space left on device" err.txt; then ok; else fail F1; fi
  umount "$data"
fi

# 5. File names that are not UTF-8 reach the engines and files byte for byte.
fresh_home
bad=$'bad-\377.db'
cp x.db "$bad"
run "$bad" --sql "select a from t" --export-to $'out-\377.csv'
if rc_is 0 && [ "$(tail -c +4 $'out-\377.csv' | tr -d '\r')" = $'a\n1' ] && [ ! -e $'bad-\357\277\275.db' ] &&
   [ ! -e $'out-\357\277\275.csv' ]; then ok; else fail N1; fi
printf 'k,v\n1,2\n' >$'t-\377.csv'
run $'t-\377.csv' --sql "select count(*) as n from sqlite_master" --export-to n.csv
if rc_is 0 && [ "$(tail -c +4 n.csv | tr -d '\r')" = $'n\n1' ]; then ok; else fail N2; fi
rm -f "$bad" $'out-\377.csv' $'t-\377.csv' n.csv

echo "data folder faults: $passed passed, $failed failed"
[ "$failed" = 0 ]
