#!/usr/bin/env bash
# The real executable on a private X server, driven as a user would: type a
# DELETE, select it all, type a new statement over it and run it with F5,
# Ctrl+Enter (both Enter keys) and the toolbar's Run button. The query history
# must hold each new statement, never the DELETE, and the table keeps its row.
#
#   run_keys_xdotool.sh <dorvane executable> <screenshot folder>
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or sqlite3 are missing.
set -u

exe=$1
shots=$2
# shellcheck source=../support/xvfb_app.sh
. "$(dirname "$0")/../support/xvfb_app.sh" run_keys_xdotool
sqlite3 "$work/x.db" "CREATE TABLE items(id INTEGER PRIMARY KEY, label TEXT); INSERT INTO items VALUES (1, 'one');"
export LANG=C.UTF-8
xvfb_app_start "$exe" "$work/x.db"
xdotool mousemove --window "$window" $((WIDTH * 2 / 3)) 160 click 1
sleep 0.3

history="$XDG_CONFIG_HOME/Dorvane/query_history_v2.json"
runs() {
    [ -f "$history" ] || { echo 0; return; }
    python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1], encoding="utf-8"))))' "$history"
}
newest() {
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1], encoding="utf-8"))[0].get("Sql"))' "$history"
}

# Where the toolbar's green Run triangle is drawn, from a screenshot.
run_button() {
    import -window root -depth 8 "$work/shot.ppm" || return 1
    python3 - "$work/shot.ppm" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
# P6 header: magic, width, height, maximum, then RGB bytes.
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pos += 1
width, height = int(fields[1]), int(fields[2])
xs, ys = [], []
for y in range(min(height, 160)):
    row = pos + y * width * 3
    for x in range(width):
        r, g, b = data[row + 3 * x], data[row + 3 * x + 1], data[row + 3 * x + 2]
        if abs(r - 0x22) < 24 and abs(g - 0x8B) < 24 and abs(b - 0x22) < 24:
            xs.append(x)
            ys.append(y)
if not xs:
    sys.exit(1)
print((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
EOF
}

# Types the DELETE, selects it all and types statement over it, then runs it
# with the given action; the newest history entry must be the statement.
n=0
check_run() {
    local how=$1 statement=$2
    shift 2
    local before
    before=$(runs)
    xdotool key ctrl+a
    xdotool type --delay 30 "DELETE FROM items"
    sleep 0.2
    xdotool key ctrl+a
    sleep 0.2
    xdotool type --delay 30 "$statement"
    sleep 0.3
    "$@"
    for _ in $(seq 1 100); do
        [ "$(runs)" -gt "$before" ] && break
        sleep 0.1
    done
    [ "$(runs)" -gt "$before" ] || fail "$how: no run was recorded"
    local ran
    ran=$(newest)
    [ "$ran" = "$statement" ] || fail "$how ran \"$ran\" instead of \"$statement\""
    [ "$(sqlite3 "$work/x.db" 'SELECT count(*) FROM items')" = 1 ] || fail "$how: the old DELETE ran"
    echo "ok: $how ran \"$statement\""
    n=$((n + 1))
    sleep 0.5
}

check_run "F5" "SELECT 41 AS answer" xdotool key F5
check_run "Ctrl+Enter" "SELECT 42 AS answer" xdotool key ctrl+Return
check_run "Ctrl+keypad Enter" "SELECT 43 AS answer" xdotool key ctrl+KP_Enter
click_run() {
    local at
    at=$(run_button) || fail "the toolbar's Run button was not found"
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
    # Back into the editor for the next round.
    xdotool mousemove --window "$window" $((WIDTH * 2 / 3)) 160
}
check_run "toolbar Run" "SELECT 44 AS answer" click_run
import -window root "$shots/run_keys_xdotool.png"
[ "$n" = 4 ] || fail "only $n of 4 runs checked"
echo "ok: every run key ran the statement the editor showed"
