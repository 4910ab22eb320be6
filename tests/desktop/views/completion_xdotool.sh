#!/usr/bin/env bash
# The real executable on a private X server: open a SQLite file, type "sel"
# into the editor, take SELECT from the completion list with Enter, finish the
# statement and run it with F5. The query history that the run writes holds
# exactly the statement that was in the editor, so it tells whether the list
# opened and Enter took the word (without the list, Enter breaks the line and
# the statement fails). A screenshot of the open list goes next to the others.
#
#   completion_xdotool.sh <dorvane executable> <screenshot folder>
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or sqlite3 are missing.
set -u

exe=$1
shots=$2
# shellcheck source=../support/xvfb_app.sh
. "$(dirname "$0")/../support/xvfb_app.sh" completion_xdotool
sqlite3 "$work/x.db" "CREATE TABLE items(id INTEGER PRIMARY KEY, label TEXT); INSERT INTO items VALUES (1, 'one');"
xvfb_app_start "$exe" "$work/x.db"

history="$XDG_CONFIG_HOME/Dorvane/query_history_v2.json"
# The document opens with its editor focused; a click in the editor makes sure.
xdotool mousemove --window "$window" $((WIDTH * 2 / 3)) 160 click 1
sleep 0.3
xdotool type --delay 120 "sel"
sleep 0.6
import -window root "$shots/completion_xdotool.png" || fail "no screenshot"
xdotool key Return
sleep 0.3
xdotool type --delay 60 " 41 + 1 AS answer"
xdotool key F5

for _ in $(seq 1 100); do
    [ -f "$history" ] && break
    sleep 0.1
done
[ -f "$history" ] || fail "no run was recorded"
python3 - "$history" <<'EOF' || fail "the editor did not hold the completed statement"
import json, sys
items = json.load(open(sys.argv[1], encoding="utf-8"))
sql = [i.get("Sql") for i in items]
ok = [i.get("Succeeded") for i in items]
print("history:", sql, ok)
sys.exit(0 if sql == ["SELECT 41 + 1 AS answer"] and ok == [True] else 1)
EOF
import -window root "$shots/completion_xdotool_run.png"
echo "ok: completion took SELECT and the statement ran"
