#!/usr/bin/env bash
# The real executable on a private X server, against a PostgreSQL server of
# its own, driven as a user would:
#   1. a query tab on a connection whose password is not saved: the first
#      run asks the password once; the server is restarted; the next run
#      fails and says the connection was lost; the run after it reconnects
#      and returns rows without asking again;
#   2. the tab's typed SQL was never saved: its ✕, File › Exit and the window
#      manager's close (WM_DELETE_WINDOW, as Alt+F4 sends it) each ask; No
#      keeps the tab and the window, Yes closes.
#
#   reconnect_and_close_xdotool.sh <dorvane executable> <screenshot folder>
# Exit 77 (skipped) when Xvfb, xdotool, ImageMagick or sqlite3 are missing.
set -u

exe=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/xvfb_app.sh
. "$here/../support/xvfb_app.sh" reconnect_and_close_xdotool
servers=$here/../../servers
# A server of this test's own, beside the shared set: it is restarted below.
pg_env=$work/pg.env
DORVANE_TEST_PORT_OFFSET=$((${DORVANE_TEST_PORT_OFFSET:-0} + 53)) "$servers/postgres.sh" "$pg_env" >"$work/pg.log" 2>&1 ||
    { cat "$work/pg.log"; fail "the private PostgreSQL server did not start"; }
trap 'env -i PATH="$PATH" "$servers/stop.sh" "$pg_env"; cleanup' EXIT
# shellcheck disable=SC1090
. "$pg_env"

# The folder xvfb_app_start gives the program.
export LANG=C.UTF-8 XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/Dorvane"
cat >"$XDG_CONFIG_HOME/Dorvane/connections.json" <<JSON
[
  {
    "Id": "5eed0000000000000000000000000001",
    "Name": "pg",
    "Group": "Default",
    "Kind": "PostgreSql",
    "Host": "127.0.0.1",
    "Port": $DORVANE_TEST_PG_PORT,
    "Database": "postgres",
    "User": "postgres",
    "SavePassword": false,
    "Ssh": { "Enabled": false, "Port": 22 }
  }
]
JSON
history="$XDG_CONFIG_HOME/Dorvane/query_history_v2.json"
# When the newest recorded run started (the history keeps one entry per
# statement text), and whether it succeeded.
newest_run() {
    [ -f "$history" ] || { echo none; return; }
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1], encoding="utf-8"))[0].get("ExecutedUtc"))' "$history"
}
newest_succeeded() {
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1], encoding="utf-8"))[0].get("Succeeded"))' "$history"
}
# A visible top-level window whose title is exactly $1, or nothing within $2 tenths of a second.
find_window() {
    for _ in $(seq 1 "${2:-50}"); do
        local w
        w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
        if [ -n "$w" ]; then
            echo "$w"
            return
        fi
        sleep 0.1
    done
}
# Runs the editor's text with F5 and waits for the run to be recorded.
run_f5() {
    local before
    before=$(newest_run)
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool key F5
    for _ in $(seq 1 300); do
        [ "$(newest_run)" != "$before" ] && return 0
        # The password question, answered when asked for.
        if [ -n "${answer:-}" ] && w=$(find_window Password 1) && [ -n "$w" ]; then
            xdotool windowfocus --sync "$w" 2>/dev/null
            xdotool type --delay 10 "$answer"
            xdotool key Return
            answer=
            asked=$((asked + 1))
        fi
        sleep 0.1
    done
    return 1
}
# Sends the window WM_DELETE_WINDOW, as a window manager does for Alt+F4.
wm_close() {
    python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = int(sys.argv[1])
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, int(sys.argv[1]), 0, 0, ctypes.byref(e))
x.XFlush(d)
EOF
}

xvfb_app_start "$exe"

# The "pg" node: the tree's second row, under its group. Then a new query on it.
xdotool mousemove --window "$window" 60 400 click 1
xdotool key Home Down
sleep 0.3
xdotool key ctrl+n
sleep 0.8
xdotool type --delay 20 "SELECT 42 AS answer"
sleep 0.3

# 1. The first run asks the password once and returns the row.
asked=0
answer=$DORVANE_TEST_PG_PASSWORD
run_f5 || fail "the first run was not recorded"
[ "$asked" = 1 ] || fail "the password was not asked for"
[ "$(newest_succeeded)" = True ] || fail "the first run failed"
echo "ok: the first run asked the password once and returned the row"

runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$DORVANE_TEST_PG_DIR/data" \
    -l "$DORVANE_TEST_PG_DIR/server.log" -w -t 30 -m fast restart >/dev/null || fail "the server did not restart"
sed -i "s/^export DORVANE_TEST_PG_PID=.*/export DORVANE_TEST_PG_PID=$(head -1 "$DORVANE_TEST_PG_DIR/data/postmaster.pid")/" "$pg_env"

run_f5 || fail "the run after the restart was not recorded"
[ "$(newest_succeeded)" = False ] || fail "the run after the restart did not fail"
sleep 0.5
import -window root "$shots/reconnect_lost.png"
run_f5 || fail "the reconnecting run was not recorded"
[ "$(newest_succeeded)" = True ] || fail "the run after the lost connection did not reconnect"
[ -z "$(find_window Password 5)" ] || fail "the password was asked for again"
sleep 0.5
import -window root "$shots/reconnect_again.png"
# Its Messages tab: the reconnect is said before the rows.
xdotool mousemove --window "$window" 405 383 click 1
sleep 0.3
import -window root "$shots/reconnect_again_messages.png"
echo "ok: the run after the restart failed, the next one reconnected without a question"

# 2. The typed text was never saved. The tab's ✕ (right end of the only tab).
xdotool mousemove --window "$window" 395 74 click 1
question=$(find_window Confirm)
[ -n "$question" ] || fail "closing the tab with unsaved text asked nothing"
import -window root "$shots/unsaved_text_question.png"
xdotool windowfocus --sync "$question" 2>/dev/null
xdotool key Escape
[ -z "$(find_window Confirm 10)" ] || fail "the question stayed open after Escape"
echo "ok: the tab's close asked; No kept it"

# File › Exit: the same question for the window; No keeps the window.
xdotool mousemove --window "$window" 20 8 click 1
sleep 0.5
xdotool key Up
sleep 0.2
import -window root "$shots/file_exit_menu.png"
xdotool key Return
question=$(find_window Confirm)
[ -n "$question" ] || fail "File > Exit with unsaved text asked nothing (the tab may have closed)"
xdotool windowfocus --sync "$question" 2>/dev/null
xdotool key Escape
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "No to the question still closed the program"
echo "ok: File > Exit asked; No kept the window"

# The window manager's close (Alt+F4): asked again; Yes closes the program.
wm_close "$window"
question=$(find_window Confirm)
[ -n "$question" ] || fail "the window manager's close with unsaved text asked nothing"
xdotool windowfocus --sync "$question" 2>/dev/null
xdotool key Return
xvfb_app_ended
[ "$code" = 0 ] || fail "the program ended with $code"
[ -f "$XDG_CONFIG_HOME/Dorvane/settings.json" ] || fail "the shutdown did not save the settings"
echo "ok: the window manager's close asked; Yes closed the program"
