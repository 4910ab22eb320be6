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
for tool in Xvfb xdotool import sqlite3 python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done
mkdir -p "$shots"

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    import -display ":$display" -window root "$shots/completion_xdotool_failed.png" 2>/dev/null
    [ -f "$work/app.log" ] && sed -n 1,40p "$work/app.log"
    exit 1
}

# A display number nobody uses, from 150 on.
display=150
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
    [ "$display" -gt 250 ] && { echo "FAIL: no free display number"; exit 1; }
done
Xvfb ":$display" -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 1 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.1
done
xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

sqlite3 "$work/x.db" "CREATE TABLE items(id INTEGER PRIMARY KEY, label TEXT); INSERT INTO items VALUES (1, 'one');"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=xcb
"$exe" "$work/x.db" >"$work/app.log" 2>&1 &
app_pid=$!

window=$(xdotool search --sync --onlyvisible --name '^Dorvane$' 2>/dev/null | head -1)
[ -n "$window" ] || fail "the main window did not appear"
# No window manager: give the window the keyboard ourselves.
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 1

history="$XDG_CONFIG_HOME/Dorvane/query_history_v2.json"
# The document opens with its editor focused; a click in the editor makes sure.
eval "$(xdotool getwindowgeometry --shell "$window")"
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
